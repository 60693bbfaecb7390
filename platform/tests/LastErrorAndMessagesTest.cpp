// The per-thread last error and the system message texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/winbase.h"

// Checks that the last error belongs to the calling thread and that FormatMessageA turns error
// numbers into their Portuguese texts. The text comes back either in a block that FormatMessageA
// allocates and LocalFree releases, or in a buffer of the caller. A success returns the length
// without the terminating zero; a failure returns 0 and leaves its reason in the last error.
TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // The start value 1234 is neither 0 nor a code used here, so reading 0 later proves that the
    // new thread really began with a clear error of its own.
    DWORD seenInOther = 1234, afterOther = 0;
    std::thread t([&] {
        seenInOther = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
        afterOther = GetLastError();
    });
    t.join();
    EXPECT_EQ(seenInOther, 0u);
    EXPECT_EQ(afterOther, (DWORD)ERROR_FILE_NOT_FOUND);
    // The other thread has set its own error by now; this thread must still see the value from
    // before the thread started.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(FormatMessage, AllocatedTextEndsWithLineBreakUnlessWidthIsGiven) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a char
    // pointer, hence the cast. The size 0 then asks for no minimum allocation.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_ACCESS_DENIED, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0,
                             nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Acesso negado.\r\n");
    EXPECT_EQ(n, std::strlen(text));
    EXPECT_EQ(LocalFree(text), nullptr);

    text = nullptr;
    n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, 0x80090016u, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "O conjunto de chaves não existe.");
    EXPECT_EQ(n, std::strlen(text));
    LocalFree(text);
}

TEST(FormatMessage, CallerBufferIsCheckedForRoom) {
    char small[8];
    SetLastError(0);
    // The text with its line break has 16 characters and needs 17 bytes with the zero, so 8 bytes
    // cannot hold it.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    char big[128];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | 0xFF, nullptr, 12002, 0, big, sizeof big, nullptr);
    EXPECT_EQ(n, std::strlen(big));
    EXPECT_STREQ(big, "A operação excedeu o tempo limite.");
}

TEST(FormatMessage, UnknownNumbersAndOtherSourcesFail) {
    char* text = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678u, 0,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, nullptr);
    char buf[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, HresultOfAPlatformNumberGivesItsText) {
    char buf[128];
    // The low 16 bits of 0x80070005 are 5, which is ERROR_ACCESS_DENIED, so the text is the one
    // that the plain number gives.
    ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | 0xFF, nullptr, 0x80070005u, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "Acesso negado.");
}

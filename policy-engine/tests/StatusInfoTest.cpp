/*
 * Checks how status chains are built, printed, wrapped and judged, along with the helpers for
 * failed system calls, allocation, checked casts, SE codes and result names. The status cases fill
 * a StatusHolder and compare its text with a literal trace, so a change to the format, even to a
 * line break, shows up here. Wrapping moves the inner status out of its holder, and the cases
 * check both sides of that transfer. Cases about the last error set it just before the helper that
 * reads it. Their expected system messages are in Portuguese, so they depend on the message lookup
 * giving that language.
 */
#include <gtest/gtest.h>

#include <new>
#include <sstream>

#include "utils/Memory.h"
#include "utils/ResultCodes.h"
#include "utils/SeException.h"
#include "utils/StatusInfo.h"

namespace {

// An empty holder gives an empty string, so a missing status fails the comparison instead of being
// dereferenced.
std::string Text(const StatusHolder& h) { return h ? h->ToString().Str() : std::string(); }

// The table pins both edges of the decimal range. 1 stays decimal but 2 becomes 0x2, while
// -268435456 (0xf0000000) stays decimal and one less becomes 0xefffffff. Small negative codes such
// as -111 therefore read as numbers, and system codes such as 0x80090016 read as hex.
TEST(StatusInfo, CodeTextForm) {
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {-111, "-111"},
        {-268435456, "-268435456"},
        {-268435457, "0xefffffff"},
        {2, "0x2"},
        {5, "0x5"},
        {(int32_t)0x80090016, "0x80090016"},
        {INT32_MIN, "0x80000000"},
        {INT32_MAX, "0x7fffffff"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        StatusInfo::PrintCode(os, c.code);
        EXPECT_EQ(os.str(), c.text) << c.code;
    }
}

TEST(StatusInfo, LineAndMessageAppearOnlyWhenSet) {
    StatusHolder h;
    StatusInfo::Create(&h, 1, 0, "A::B");
    EXPECT_EQ(Text(h), "Status[Code=1|At=A::B]\n");
    StatusInfo::Create(&h, -5, 12, "A::B", "algo");
    EXPECT_EQ(Text(h), "Status[Code=-5|At=A::B(12)|Info=algo]\n");
    StatusInfo::Create(&h, -5, 0, "A::B", "");
    EXPECT_EQ(Text(h), "Status[Code=-5|At=A::B]\n");
}

TEST(StatusInfo, ChainPrintsOutermostFirstAndWrapRepeatsTheInnerCode) {
    StatusHolder platform;
    SetLastError((DWORD)NTE_BAD_KEYSET);
    Utils::LastErrorStatus(&platform, "CryptAcquireContext");
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->GetCode(), (int32_t)0x80090016);
    EXPECT_EQ(platform->GetLine(), 0);
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);  // the trace leaves the last error alone

    StatusHolder provider;
    // The cause moves into the new status, which keeps its own code, -111, above the system's
    // 0x80090016.
    StatusInfo::CreateWithCause(&provider, -111, &platform, 166, "CryptoProvider::AcquireContext");
    EXPECT_FALSE(platform);  // taken out of its holder
    EXPECT_EQ(Text(provider),
              "Status[Code=-111|At=CryptoProvider::AcquireContext(166)]\n"
              "Status[Code=0x80090016|At=CryptAcquireContext|Info=O conjunto de chaves não existe.]\n");

    StatusHolder outer;
    StatusInfo::Wrap(&outer, &provider, 7, "CmsSigner::Sign");
    EXPECT_FALSE(provider);
    EXPECT_EQ(outer->GetCode(), -111);
    EXPECT_EQ(Text(outer),
              "Status[Code=-111|At=CmsSigner::Sign(7)]\n"
              "Status[Code=-111|At=CryptoProvider::AcquireContext(166)]\n"
              "Status[Code=0x80090016|At=CryptAcquireContext|Info=O conjunto de chaves não existe.]\n");
    // Innermost follows the causes to the end of the chain, here two steps down from outer.
    EXPECT_STREQ(outer->Innermost()->GetWhere(), "CryptAcquireContext");

    // Storing into a holder that holds a status replaces it.
    StatusInfo::Create(&outer, 1, 1, "X::Y");
    EXPECT_EQ(outer->GetCause(), nullptr);
}

TEST(StatusInfo, IsOk) {
    StatusHolder h;
    EXPECT_FALSE(StatusInfo::IsOk(h));  // a missing status is a failure
    // A null pointer to a holder counts as a failure too, just like an empty holder.
    EXPECT_FALSE(StatusInfo::IsOk(static_cast<const StatusHolder*>(nullptr)));
    // Success is not only code 1: 0 and 5 pass as well, while the negative codes below fail.
    // 0x80090016 is negative once held in an int32_t.
    for (int32_t code : {0, 1, 5}) {
        StatusInfo::Create(&h, code, 0, "p");
        EXPECT_TRUE(StatusInfo::IsOk(h)) << code;
    }
    for (int32_t code : {-1, (int32_t)0x80090016}) {
        StatusInfo::Create(&h, code, 0, "p");
        EXPECT_FALSE(StatusInfo::IsOk(h)) << code;
    }
    // Wrapping an empty holder cannot pass for success.
    StatusHolder empty, wrapped;
    StatusInfo::Wrap(&wrapped, &empty, 1, "p");
    EXPECT_FALSE(StatusInfo::IsOk(wrapped));
}

// If each status destroyed its cause from inside its own destructor, 200000 levels would nest as
// many calls and could exhaust the stack.
TEST(StatusInfo, LongChainsAreDestroyedWithoutDeepRecursion) {
    StatusHolder h;
    StatusInfo::Create(&h, -1, 0, "leaf");
    for (int i = 0; i < 200000; ++i) {
        StatusHolder outer;
        StatusInfo::Wrap(&outer, &h, i, "level");
        h = std::move(outer);
    }
    // The whole chain is freed here; getting past this line is the check.
    h.reset();
    SUCCEED();
}

TEST(StatusInfo, ApiFailureTrace) {
    // The system's text carries its own line break; without a text the trace ends with one.
    EXPECT_EQ(Utils::ApiFailureTrace("CryptEncodeObject", 0x8009310B).Str(),
              "CryptEncodeObject returns FALSE - LastError = 0x8009310bMarca ASN.1 inesperada.\r\n");
    EXPECT_EQ(Utils::ApiFailureTrace("X", 0x1234567).Str(), "X returns FALSE - LastError = 0x1234567\n");
    StatusHolder none;
    SetLastError(0x1234567);
    Utils::LastErrorStatus(&none, "X");
    EXPECT_EQ(none->ToString().Str(), "Status[Code=0x1234567|At=X]\n");
    // The trace helper must leave the last error in place, so that a caller can still read it
    // after tracing.
    SetLastError(42);
    Utils::TraceApiFailure("X");
    EXPECT_EQ(GetLastError(), 42u);
}

// The one-line check after a call: a failure is wrapped under the caller's
// line, as a Wrap written on that line would be; a success is left alone.
TEST(StatusInfo, WrapIfFailedRecordsTheCallersLine) {
    StatusHolder status, inner;
    StatusInfo::Create(&inner, 1, 3, "Inner::Call");
    StatusInfo::Create(&status, 0, 4, "kept");
    EXPECT_FALSE(StatusInfo::WrapIfFailed(&status, &inner, "Outer::Call"));
    EXPECT_EQ(Text(status), "Status[Code=0|At=kept(4)]\n");
    ASSERT_TRUE(inner);

    StatusInfo::Create(&inner, -212, 3, "Inner::Call", "causa");
    // The call must stay on the very next line: anything inserted between the two, even a comment,
    // makes the expected line number wrong.
    const int line = __LINE__ + 1;
    EXPECT_TRUE(StatusInfo::WrapIfFailed(&status, &inner, "Outer::Call"));
    EXPECT_FALSE(inner);
    EXPECT_EQ(Text(status), "Status[Code=-212|At=Outer::Call(" + std::to_string(line) +
                                ")]\nStatus[Code=-212|At=Inner::Call(3)|Info=causa]\n");

    // An empty cause is a failure, as Wrap has it.
    StatusHolder empty;
    EXPECT_TRUE(StatusInfo::WrapIfFailed(&status, &empty, "Outer::Call"));
    EXPECT_EQ(status->GetCode(), -1);
}

// WrapCopy takes the status by reference, so one kept status can be reported many times. Each
// result prints its own line followed by the full kept chain.
TEST(StatusInfo, WrapCopyLeavesTheSourceWithItsOwner) {
    StatusHolder inner, kept, first, second;
    StatusInfo::Create(&inner, -301, 2, "Check", "falhou");
    StatusInfo::Wrap(&kept, &inner, 5, "Slot");
    StatusInfo::WrapCopy(&first, *kept, 8, "Owner::Get");
    StatusInfo::WrapCopy(&second, *kept, 9, "Owner::Get");
    EXPECT_EQ(Text(kept), "Status[Code=-301|At=Slot(5)]\nStatus[Code=-301|At=Check(2)|Info=falhou]\n");
    EXPECT_EQ(Text(second), "Status[Code=-301|At=Owner::Get(9)]\n" + Text(kept));
    // The cause is a separate object, so the wrapper and the kept status do not share ownership.
    EXPECT_NE(first->GetCause(), kept.get());
}

// The last argument decides the outer Info: omitted, it is the API name; nullptr leaves it out; a
// text replaces it. The system's own status stays beneath in all three.
TEST(StatusInfo, ApiFailureOkAndFail) {
    StatusHolder h;
    SetLastError((DWORD)NTE_BAD_KEYSET);
    Utils::ApiFailure(&h, -111, 9, "P::Q", "CryptAcquireContext");
    EXPECT_EQ(Text(h),
              "Status[Code=-111|At=P::Q(9)|Info=CryptAcquireContext]\n"
              "Status[Code=0x80090016|At=CryptAcquireContext|Info=O conjunto de chaves não existe.]\n");
    // Set again because the calls and checks above may have changed the thread's last error.
    SetLastError((DWORD)NTE_BAD_KEYSET);
    Utils::ApiFailure(&h, -111, 9, "P::Q", "CryptAcquireContext", nullptr);
    EXPECT_EQ(Text(h),
              "Status[Code=-111|At=P::Q(9)]\n"
              "Status[Code=0x80090016|At=CryptAcquireContext|Info=O conjunto de chaves não existe.]\n");
    SetLastError((DWORD)NTE_BAD_KEYSET);
    Utils::ApiFailure(&h, -111, 9, "P::Q", "CryptAcquireContext", Utils::SmallString("texto"));
    EXPECT_EQ(Text(h),
              "Status[Code=-111|At=P::Q(9)|Info=texto]\n"
              "Status[Code=0x80090016|At=CryptAcquireContext|Info=O conjunto de chaves não existe.]\n");
    Utils::Ok(&h, 5, "P::Q");
    EXPECT_EQ(Text(h), "Status[Code=1|At=P::Q(5)]\n");
    Utils::Fail(&h, 6, "P::Q", "motivo");
    EXPECT_EQ(Text(h), "Status[Code=-1|At=P::Q(6)|Info=motivo]\n");
}

void* FailingAllocator(size_t) { throw std::bad_alloc(); }

TEST(Memory, FailedAllocationTextNamesTheSizeAndTheCause) {
    try {
        Utils::detail::AllocateWith(100, FailingAllocator);
        // Without this the test would pass silently if nothing were thrown.
        FAIL() << "no exception";
    } catch (const std::overflow_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Não foi possivel alocar '100' bytes de memória.") + std::bad_alloc().what());
    }
    // The count is chosen so that the byte size passes 32 bits. With 12-byte records it is
    // 4294967304, which would wrap to 8; with 24-byte records it would wrap to 16.
    EXPECT_THROW(Utils::AllocateAttributes(357913942u), std::overflow_error);
    CRYPT_ATTRIBUTE* attrs = Utils::AllocateAttributes(3);
    // Checks the last record, to show that zeroing covers the whole array and not just its start.
    EXPECT_EQ(attrs[2].cValue, 0u);
    Utils::Release(attrs);
}

// 4000000000 fits in uint32_t, whose maximum is 4294967295, and 5000000000 does not. A negative
// value going to an unsigned type is an underflow_error.
TEST(Memory, CheckedCast) {
    EXPECT_EQ(Utils::CheckedCast<uint32_t>((int64_t)4000000000LL), 4000000000u);
    EXPECT_EQ(Utils::CheckedCast<uint32_t>(7u), 7u);
    try {
        Utils::CheckedCast<uint32_t>((int64_t)5000000000LL);
        FAIL();
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "Não foi possivel converter de 'long' para 'unsigned int' (overflow).");
    }
    try {
        Utils::CheckedCast<uint32_t>((int64_t)-1);
        FAIL();
    } catch (const std::underflow_error& e) {
        EXPECT_STREQ(e.what(),
                     "Não foi possivel converter de 'long' para 'unsigned int' (\"underflow\" ao converter de "
                     "tipo inteiro sinalizado negativo para tipo não sinalizado).");
    }
    // -200 lies below int8_t's minimum of -128, yet a signed target reports overflow_error, not
    // underflow_error.
    EXPECT_THROW(Utils::CheckedCast<int8_t>(-200), std::overflow_error);
}

TEST(SeException, TextAndCopy) {
    SeException e(0xC0000005u);
    EXPECT_STREQ(e.what(), "SE Code=0xc0000005.");
    SeException copy(e);
    EXPECT_STREQ(copy.what(), "SE Code=0xc0000005.");
    EXPECT_EQ(copy.GetCode(), 0xC0000005u);
}

TEST(ResultCodes, Names) {
    EXPECT_STREQ(Utils::ResultCodeName(1), "OK");
    EXPECT_STREQ(Utils::ResultCodeName(-220), "POLICY_NOT_FOUND");
    EXPECT_STREQ(Utils::ResultCodeName(-602), "EXCEPTION_STD_VERIFY_SIGNATURES");
    // An unknown code gives a null pointer, so callers must test the result before printing it.
    EXPECT_EQ(Utils::ResultCodeName(-3), nullptr);
    // Two names share one value, so the code alone cannot tell which of them was meant.
    EXPECT_EQ(Utils::FAILED_CHANGING_PROVIDER, Utils::FAILED_ADD_SIGNER_INFO_SHA256);
}

}  // namespace

// MessageBoxA hands the box to the registered hook; the layer itself links no
// UI toolkit, so neither it nor its certificate manager loads Qt.
#include <gtest/gtest.h>

#include <string>

#include "platform/msgbox.h"
#include "testsupport.h"

namespace {

struct Seen {
    int calls = 0;
    HWND parent = nullptr;
    std::string text, caption;
    UINT type = 0;
};

int RecordingHook(void* context, HWND hWnd, LPCSTR text, LPCSTR caption, UINT type) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->parent = hWnd;
    seen->text = text ? text : "";
    seen->caption = caption ? caption : "";
    seen->type = type;
    return (type & 0x0F) == MB_YESNO ? IDNO : IDOK;
}

int RefusingHook(void*, HWND, LPCSTR, LPCSTR, UINT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

struct HookGuard {
    ~HookGuard() { PlatformSetMessageBoxHook(nullptr, nullptr); }
};

}  // namespace

TEST(MessageBox, WithoutAHookNothingIsShownAndNoButtonIsReported) {
    PlatformSetMessageBoxHook(nullptr, nullptr);
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "texto", "Error", MB_YESNO | MB_ICONQUESTION), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(MessageBox, TheHookShowsTheBoxAndItsAnswerIsReturned) {
    HookGuard guard;
    Seen seen;
    PlatformSetMessageBoxHook(&RecordingHook, &seen);
    int parent = 0;
    EXPECT_EQ(MessageBoxA(&parent, "Certificado revogado.\n01/02/2024", "Error", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.parent, &parent);
    EXPECT_EQ(seen.text, "Certificado revogado.\n01/02/2024");
    EXPECT_EQ(seen.caption, "Error");
    EXPECT_EQ(seen.type, (UINT)(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(MessageBoxA(nullptr, "São Paulo – ação", "Error", MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(seen.text, "São Paulo – ação");

    // An invalid button set is refused before the hook is asked.
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0F), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(seen.calls, 2);

    // A hook that cannot show a box reports no button.
    PlatformSetMessageBoxHook(&RefusingHook, nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OK), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(MessageBox, TheLayerAndItsCertificateManagerLoadNoQt) {
    for (const char* file : {"libplatform.so", "lumidor-certstore"}) {
        SCOPED_TRACE(file);
        std::string out;
        ASSERT_EQ(testsupport::Run("ldd " + testsupport::Quote(std::string(LUMIDOR_APP_DIR) + "/" + file), &out), 0)
            << out;
        EXPECT_NE(out.find("libcrypto"), std::string::npos) << out;  // ldd did list the libraries
        EXPECT_EQ(out.find("libQt"), std::string::npos) << out;
    }
}

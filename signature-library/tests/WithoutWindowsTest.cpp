// A program that calls the library and never shows a window never loads Qt,
// and one that downloads nothing never loads libcurl: this test program links
// neither, loads the shared library at run time as a client does, binds the
// engine, signs and lists signers without interaction, and reads its own
// memory map after each step.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Settings.h"
#include "marsibel/Signing.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/wininet.h"
#include "testsupport.h"

namespace {

using testsupport::Pki;

// The files mapped into this process whose path contains `part`.
std::vector<std::string> Mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find(part) != std::string::npos && (found.empty() || found.back() != file)) found.push_back(file);
    }
    return found;
}

std::string Joined(const std::vector<std::string>& files) {
    std::string all;
    for (const auto& f : files) all += f + "\n";
    return all;
}

// Qt, or the library's windows module that brings it, and libcurl.
void ExpectNoWindowToolkit(const char* after) {
    EXPECT_TRUE(Mapped("libQt6").empty()) << after << ":\n" << Joined(Mapped("libQt6"));
    EXPECT_TRUE(Mapped("libmarsibel-windows").empty()) << after;
    EXPECT_TRUE(Mapped("/libcurl").empty()) << after;
}

template <typename Fn>
Fn Export(void* library, const char* name) {
    void* p = dlsym(library, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<Fn>(p);
}

}  // namespace

TEST(WithoutWindows, SigningAndListingLoadNoQt) {
    // Nothing of Qt before the library: this program itself links none.
    ASSERT_TRUE(Mapped("libQt6").empty()) << Joined(Mapped("libQt6"));

    void* library = dlopen(LUMIDOR_APP_DIR "/libmarsibel.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto loadAdapter = Export<decltype(&_LoadAdapter)>(library, "_LoadAdapter");
    ASSERT_NE(loadAdapter, nullptr);
    EXPECT_EQ(loadAdapter(LUMIDOR_APP_DIR), TRUE);
    ExpectNoWindowToolkit("after loading the library and the engine");

    // A signature of the test PKI's signer over a small file, its chain
    // checked up to the test root, no revocation list and no interaction.
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("CA", Pki("ca.der")));
    PCCERT_CONTEXT cert = testsupport::CertificateWithKey(Pki("a1.der"), Pki("a1.key"), "sem-janelas");
    ASSERT_NE(cert, nullptr);
    const std::string content = "documento assinado sem janelas";
    auto sign = Export<decltype(&_Sign)>(library, "_Sign");
    ASSERT_NE(sign, nullptr);
    BYTE* signature = nullptr;
    int32_t signatureLength = 0;
    ASSERT_EQ(sign(cert, reinterpret_cast<const BYTE*>(content.data()), static_cast<int32_t>(content.size()), "",
                   FALSE, CHAIN_FLAG_ALL_CERTS, 0x80, FALSE, &signature, &signatureLength),
              1);
    CertFreeCertificateContext(cert);
    ExpectNoWindowToolkit("after signing");

    // The signer list of that signature: the window is not asked for where
    // no Qt application exists, and nothing is loaded for it.
    auto load = Export<decltype(&_SignedDataLoad)>(library, "_SignedDataLoad");
    auto build = Export<decltype(&_BuildSignerInfoList)>(library, "_BuildSignerInfoList");
    auto freeList = Export<decltype(&_FreeSignerInfoList)>(library, "_FreeSignerInfoList");
    ASSERT_TRUE(load && build && freeList);
    HCRYPTMSG message = nullptr;
    ASSERT_EQ(load(&message, signature, static_cast<DWORD>(signatureLength)), 0);
    free(signature);
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(build(message, VERIFY_FLAG_NON_ICP_REPORT, 0x80, 0, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_GE(list[0].iSignatureStatus, 0);
    EXPECT_GE(list[0].iChainStatus, 0) << (list[0].aszStatusText ? list[0].aszStatusText : "");
    freeList(list, count);
    CryptMsgClose(message);
    ExpectNoWindowToolkit("after the signer list");

    // A message box asked for here: the library's box has no application to
    // show it in, answers no button and still loads nothing.
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "texto", "Error", MB_OK | MB_ICONINFORMATION), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    ExpectNoWindowToolkit("after a message box");

    // The first download session loads libcurl, and still no Qt.
    HINTERNET session = InternetOpenA("teste", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(Mapped("/libcurl").empty());
    EXPECT_TRUE(Mapped("libQt6").empty());
    InternetCloseHandle(session);
}

// The shared library exports its C interface and nothing else.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

const std::string kLibrary = std::string(LUMIDOR_APP_DIR) + "/libmarsibel.so";

std::set<std::string> ExportedNames() {
    std::string out;
    std::set<std::string> names;
    // A failed read is recorded but does not stop the test, so the caller goes on with whatever
    // names were gathered. If the set is empty, the expected names below fail as well, and the
    // text in out helps to find the cause.
    EXPECT_EQ(testsupport::DynamicSymbols(kLibrary, &names, &out), 0) << out;
    return names;
}

}  // namespace

TEST(Exports, TheLibrarysFunctionsAndNoCppNames) {
    const auto names = ExportedNames();
    const char* expected[] = {
        "_ErrorDescription", "_SetLogCallback", "_LoadAdapter",   "_SetPolicyId",       "_SetPolicyVersion",
        "_SetProxy",         "_Base64EncodeData", "_Base64DecodeData", "_HashData",      "_Encrypt3DES",
        "_Decrypt3DES",      "_DecodePassword", "_FreeDecodedPassword", "_GetCpuInfo", "_GetCpuID",
        "_Envelope",         "_SignAndEnvelope", "_DecryptEnvelope", "_EnvelopeVerifyRecipients",
        "_EnvelopedDataRecipientsCount", "_EnvelopedDataGetRecipientInfo", "_GeraRecibo",
    };
    for (const char* name : expected) EXPECT_TRUE(names.count(name)) << name << " is not exported";
    // Every export is a C name of the library's form; no mangled C++ name,
    // no internal helper.
    const std::regex form("^_[A-Z][A-Za-z0-9_]*$");
    for (const auto& n : names) {
        // A name such as _ZN3FooE would satisfy the form below, since Z is a capital, so _Z
        // followed by another capital is refused here. The cast keeps isupper defined for bytes
        // above 127.
        EXPECT_NE(n.rfind("_Z", 0) == 0 && n.size() > 2 && std::isupper(static_cast<unsigned char>(n[2])), true)
            << "C++ name exported: " << n;
        EXPECT_TRUE(std::regex_match(n, form)) << "unexpected export: " << n;
    }
}

TEST(Exports, LibraryCarriesItsFileVersion) {
    uint32_t ms = 0, ls = 0;
    // ls would pass on its initial 0, so the read must succeed before either value is compared.
    ASSERT_TRUE(testsupport::FileVersion(kLibrary, &ms, &ls));
    EXPECT_EQ(ms, 0x00010000u);
    EXPECT_EQ(ls, 0u);
}

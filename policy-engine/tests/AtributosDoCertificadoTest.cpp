// ICP-Brasil certificate data: the holder fields of the test PKI, each length
// rule's boundaries on certificates made at run time, the type from two
// policies, and the engine's values beside the signature library's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "X509TestSupport.h"
#include "marsibel/Lists.h"
#include "x509/AtributosDoCertificado.h"

using namespace testsupport;
using x509test::LoadCertificate;

namespace {

// Reads ICP-Brasil holder data from certificates and compares each field and status code with the
// expected one. Read drives AtributosDoCertificado::GetInstance for the certificate tests, handing
// back both the data and one code, because a reading that ends with an error can still leave
// useful data behind. Certificates come from the fixed test PKI or are issued by a shell script
// into a TempDir, which has to live until they are loaded. The later tests set the same readings
// beside a library loaded with dlopen, and check ValueText directly on hand-written DER.
std::unique_ptr<AtributosDoCertificado> Read(X509Certificate& cert, int32_t* code) {
    std::unique_ptr<AtributosDoCertificado> data;
    StatusHolder status;
    AtributosDoCertificado::GetInstance(&status, cert, &data);
    *code = StatusInfo::CodeOf(status);
    // The innermost status holds the specific cause, such as -254 for a wrong length, so its code
    // replaces the outer one whenever there is an inner status.
    if (status && status->Innermost()) *code = status->Innermost()->GetCode();
    return data;
}

TEST(AtributosDoCertificado, HolderFieldsOfTheTestPki) {
    int32_t code = 0;
    auto a1 = LoadCertificate(Pki("a1.der"));
    auto d = Read(*a1, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(d->type, "A1");
    // 15031980 12345678901 12345678901 12345678SSPSP
    EXPECT_EQ(d->birthDate, "15031980");
    EXPECT_EQ(d->cpf, "12345678901");
    EXPECT_EQ(d->nis, "12345678901");
    // The RG is whatever follows the first 30 characters (8 + 11 + 11), so the number and the
    // issuing body stay together in one text of varying length.
    EXPECT_EQ(d->rg, "12345678SSPSP");
    EXPECT_EQ(d->cei, "123456789012");
    // 123456789012 123 0456 SAO PAULO SP
    EXPECT_EQ(d->voterNumber, "123456789012");
    EXPECT_EQ(d->voterZone, "123");
    EXPECT_EQ(d->voterSection, "0456");
    EXPECT_EQ(d->voterCity, "SAO PAULO SP");

    auto a3 = LoadCertificate(Pki("a3.der"));
    d = Read(*a3, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(d->type, "A3");
    EXPECT_EQ(d->birthDate, "01011975");
    // Every field at its full width: 01011975 98765432100 10987654321,
    // then the RG (15) with its issuing body and state (6).
    EXPECT_EQ(d->cpf, "98765432100");
    EXPECT_EQ(d->nis, "10987654321");
    EXPECT_EQ(d->rg, "000000001234567SSP MG");
    // 987654321098 045 0012 BELO HORIZONTE MG
    EXPECT_EQ(d->voterNumber, "987654321098");
    EXPECT_EQ(d->voterZone, "045");
    EXPECT_EQ(d->voterSection, "0012");
    EXPECT_EQ(d->voterCity, "BELO HORIZONTE MG");
    EXPECT_EQ(d->cei.Length(), 12u);

    auto company = LoadCertificate(Pki("company.der"));
    d = Read(*company, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(d->type, "A1");
    // The responsible person's data (2.16.76.1.3.4) fill the person fields.
    EXPECT_EQ(d->birthDate, "20111970");
    EXPECT_EQ(d->cpf, "11122233344");
    // Eleven zeros are kept as text; a number made of zeros is not turned into an empty field.
    EXPECT_EQ(d->nis, "00000000000");
    EXPECT_EQ(d->rg, "223344556677889SSP RJ");
    EXPECT_EQ(d->responsibleName, "MARIA DA SILVA");
    EXPECT_EQ(d->cnpj, "12345678000195");
    EXPECT_EQ(d->cei, "998877665544");
    EXPECT_FALSE(d->ToString().IsEmpty());

    // The root: a policy that names no type, and no alternative name.
    auto root = LoadCertificate(Pki("root.der"));
    d = Read(*root, &code);
    EXPECT_EQ(code, -248);
    // The reading fails with -248 yet still returns an object, and the next line dereferences it.
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->type.IsEmpty());
}

// One run of issue-cert.sh per case, all at once.
struct Issued {
    // The name is the stem of the .der and .err files, so it must be unique within a directory.
    // The options go into the shell command unquoted and must carry their own quotes.
    std::string name, options;
};

// Builds one shell script in which each command ends with an ampersand, so the certificates are
// issued in parallel, then waits for them all. An ASSERT here leaves only this function, not the
// calling test; the callers therefore assert again on each certificate they load.
void IssueAll(const TempDir& dir, const std::vector<Issued>& certs) {
    std::string cmd;
    for (const Issued& c : certs)
        cmd += Quote(Pki("issue-cert.sh")) + " " + Quote(dir.dir()) + " " + c.name + " --key " + Quote(Pki("a1.key")) +
               " " + c.options + " >/dev/null 2>" + Quote(dir.Path(c.name + ".err")) + " &\n";
    cmd += "wait\n";
    ASSERT_EQ(testsupport::Run(cmd), 0);
    // A bare wait returns 0 even when a background job failed, so the exit code above says nothing
    // about single certificates. Only the presence of each .der does, and the .err text explains a
    // missing one.
    for (const Issued& c : certs) ASSERT_TRUE(FileExists(dir.Path(c.name + ".der"))) << ReadText(dir.Path(c.name + ".err"));
}

// Gives a text whose digits follow their position: Digits(12) is "012345678901". A field cut one
// place too early or too late then differs from the expected slice, which a run of equal digits
// would hide.
std::string Digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (char)('0' + i % 10);
    return s;
}

TEST(AtributosDoCertificado, LengthRuleBoundaries) {
    struct Row {
        // Rows sit on both sides of each limit. Identifiers ending in 3.1 and 3.4 need 8 + 11 + 11
        // = 30 characters and may have up to 25 more, so 29 and 56 fail. The one ending in 3.5
        // needs 12 + 3 + 4 = 19 and takes up to 22 more, so 18 and 42 fail. Each identifier fails
        // with its own code.
        const char* oid;
        size_t length;
        int32_t code;  // 1: accepted
    } rows[] = {
        {"2.16.76.1.3.1", 29, -254}, {"2.16.76.1.3.1", 30, 1}, {"2.16.76.1.3.1", 31, 1},
        {"2.16.76.1.3.1", 54, 1},    {"2.16.76.1.3.1", 55, 1}, {"2.16.76.1.3.1", 56, -254},
        {"2.16.76.1.3.4", 29, -258}, {"2.16.76.1.3.4", 30, 1}, {"2.16.76.1.3.4", 55, 1},
        {"2.16.76.1.3.4", 56, -258}, {"2.16.76.1.3.5", 18, -255}, {"2.16.76.1.3.5", 19, 1},
        {"2.16.76.1.3.5", 20, 1},    {"2.16.76.1.3.5", 41, 1}, {"2.16.76.1.3.5", 42, -255},
        {"2.16.76.1.3.3", 13, -260}, {"2.16.76.1.3.3", 14, 1}, {"2.16.76.1.3.3", 15, -260},
        {"2.16.76.1.3.6", 11, -256}, {"2.16.76.1.3.6", 12, 1}, {"2.16.76.1.3.6", 13, -256},
        {"2.16.76.1.3.7", 11, -259}, {"2.16.76.1.3.7", 12, 1}, {"2.16.76.1.3.7", 13, -259},
        {"2.16.76.1.3.9", 9, 1},     {"2.16.76.1.3.9", 10, 1}, {"2.16.76.1.3.9", 11, -257},
    };
    TempDir dir;
    std::vector<Issued> certs;
    // Row i becomes certificate "r" plus i, the same index used when loading below. The single
    // quotes are needed because the shell would otherwise end the command at the semicolon in the
    // --san value.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        certs.push_back({"r" + std::to_string(i), std::string("--san 'otherName:") + rows[i].oid + ";OCT:" +
                                                     Digits(rows[i].length) + "'"});
    IssueAll(dir, certs);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(std::string(r.oid) + " of " + std::to_string(r.length));
        auto cert = LoadCertificate(dir.Path(certs[i].name + ".der"));
        ASSERT_TRUE(cert);
        int32_t code = 0;
        auto d = Read(*cert, &code);
        EXPECT_EQ(code, r.code);
        // For a refused length only the code is checked; which fields are filled by then is left
        // open.
        if (r.code != 1) continue;
        std::string v = Digits(r.length);
        const std::string oid = r.oid;
        if (oid == "2.16.76.1.3.1" || oid == "2.16.76.1.3.4") {
            EXPECT_EQ(d->birthDate.Str(), v.substr(0, 8));
            EXPECT_EQ(d->cpf.Str(), v.substr(8, 11));
            EXPECT_EQ(d->nis.Str(), v.substr(19, 11));
            // With exactly 30 characters, substr(30) is an empty string rather than an exception,
            // so an empty RG is expected; with 55 it is the last 25 digits.
            EXPECT_EQ(d->rg.Str(), v.substr(30));
        } else if (oid == "2.16.76.1.3.5") {
            EXPECT_EQ(d->voterNumber.Str(), v.substr(0, 12));
            EXPECT_EQ(d->voterZone.Str(), v.substr(12, 3));
            EXPECT_EQ(d->voterSection.Str(), v.substr(15, 4));
            EXPECT_EQ(d->voterCity.Str(), v.substr(19));
        } else if (oid == "2.16.76.1.3.3") {
            EXPECT_EQ(d->cnpj.Str(), v);
        } else if (oid == "2.16.76.1.3.9") {
            EXPECT_EQ(d->oid39Value.Str(), v);
        } else {
            // Reached by the identifiers ending in 3.6 and 3.7, a person's and a company's, which
            // both fill the same cei field.
            EXPECT_EQ(d->cei.Str(), v);
        }
    }
}

TEST(AtributosDoCertificado, TypesValueKindsAndOrder) {
    TempDir dir;
    std::vector<Issued> certs = {
        {"a1a3", "--policies 2.16.76.1.2.1.99,2.16.76.1.2.3.99"},
        {"a3a1", "--policies 2.16.76.1.2.3.99,2.16.76.1.2.1.99"},
        {"t3", "--policy 2.16.76.1.2.303.1"},
        {"untyped", "--policy 2.16.76.1.2.5.1"},
        {"nopolicy", "--policy none --san 'otherName:2.16.76.1.3.3;OCT:12345678000195'"},
        {"nosan", "--policy 2.16.76.1.2.3.8"},
        // A CNPJ as IA5String gives the empty text: refused, and the CEI after it is not read.
        {"ia5cnpj", "--san 'otherName:2.16.76.1.3.3;IA5:12345678000195,otherName:2.16.76.1.3.6;OCT:123456789012'"},
        // The responsible name as IA5String is accepted empty; UTF-8 and PrintableString are read.
        {"kinds", "--san 'otherName:2.16.76.1.3.2;IA5:MARIA,otherName:2.16.76.1.3.8;UTF8:JOSE,"
                  "otherName:2.16.76.1.3.3;PRINTABLESTRING:12345678000195,"
                  "otherName:2.16.76.1.4.2.1.1;OCT:123456,otherName:2.16.76.1.3.77;OCT:x'"},
    };
    IssueAll(dir, certs);
    struct Row {
        // Must equal a name in certs, since it forms the path to load. With two policies the later
        // one sets the type: A1 then A3 gives A3, and the reverse gives A1. A missing policy is
        // reported as -247 even though that certificate has an alternative name.
        const char* name;
        int32_t code;
        const char* type;
    } rows[] = {
        // Without an alternative name the reading ends with -248, the type read.
        {"a1a3", -248, "A3"}, {"a3a1", -248, "A1"}, {"t3", -248, "T3"}, {"untyped", -248, ""},
        {"nopolicy", -247, ""}, {"nosan", -248, "A3"}, {"ia5cnpj", -260, "A1"}, {"kinds", 1, "A1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto cert = LoadCertificate(dir.Path(std::string(r.name) + ".der"));
        ASSERT_TRUE(cert);
        int32_t code = 0;
        auto d = Read(*cert, &code);
        ASSERT_TRUE(d);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(d->type, r.type);
        if (std::string(r.name) == "ia5cnpj") {
            EXPECT_TRUE(d->cnpj.IsEmpty());
            EXPECT_TRUE(d->cei.IsEmpty());
        }
        if (std::string(r.name) == "kinds") {
            EXPECT_TRUE(d->responsibleName.IsEmpty());
            EXPECT_EQ(d->oid38Value, "JOSE");
            EXPECT_EQ(d->cnpj, "12345678000195");
            // The count is checked before the lookup because operator[] inserts a missing key,
            // which would also upset the size check. The size of 1 shows that the unknown
            // identifier ending in 3.77 is passed over without an error and without being stored.
            ASSERT_EQ(d->entityData.count("2.16.76.1.4.2.1.1"), 1u);
            EXPECT_EQ(d->entityData["2.16.76.1.4.2.1.1"], "123456");
            EXPECT_EQ(d->entityData.size(), 1u);
        }
    }
}

// The signature library's record of a certificate, loaded at run time.
class LibraryRecord {
public:
    LibraryRecord() {
        // RTLD_NOW makes an unresolved function fail here instead of at its first call, RTLD_LOCAL
        // keeps the library's symbols from serving later loads, and RTLD_NODELETE leaves it mapped
        // after dlclose.
        handle_ = dlopen(LUMIDOR_APP_DIR "/libmarsibel.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle_) return;
        build_ = reinterpret_cast<Build>(dlsym(handle_, "_BuildCertInfo"));
        free_ = reinterpret_cast<Free>(dlsym(handle_, "_FreeCertInfo"));
    }
    ~LibraryRecord() {
        if (handle_) dlclose(handle_);
    }
    // Must be true before Fields is called, which uses both pointers unchecked. A failed load or a
    // missing symbol leaves a null pointer and so gives false.
    bool Ready() const { return build_ && free_; }
    // CPF, CNPJ and birth date as the library gives them.
    std::vector<std::string> Fields(PCCERT_CONTEXT cert) {
        CertListItem* item = nullptr;
        build_(cert, 0x80, 0x80, 0x80, &item);  // no chain, revocation or key-usage work
        std::vector<std::string> out;
        // An empty vector means that no record was built; a record with blank fields still gives
        // three strings.
        if (!item) return out;
        // The texts are copied before free_ releases the record they are reached through, and a
        // null pointer becomes "" so that it compares equal to an empty field.
        for (const char* f : {item->aszCpf, item->aszCnpj, item->aszBirthDate}) out.push_back(f ? f : "");
        free_(item);
        return out;
    }

private:
    using Build = void (*)(PCCERT_CONTEXT, uint32_t, uint32_t, uint32_t, CertListItem**);
    using Free = void (*)(CertListItem*);
    void* handle_ = nullptr;
    Build build_ = nullptr;
    Free free_ = nullptr;
};

TEST(AtributosDoCertificado, SameCpfCnpjAndBirthDateAsTheLibrary) {
    // Declared before the library, so the profile is in place when the library loads and is
    // destroyed after it.
    TempProfile profile;
    LibraryRecord library;
    ASSERT_TRUE(library.Ready()) << dlerror();
    TempDir dir;
    // The first value splits into 01021990, CPF 11122233344 and NIS 44455555666, leaving an RG
    // with a two-byte UTF-8 letter. The second is at the upper limit of 55 and gives birth date
    // 01234567 and CPF 89012345678.
    std::vector<Issued> certs = {
        {"utf8person", "--san 'otherName:2.16.76.1.3.1;UTF8:01021990111222333444445555566666RGÁ SP'"},
        {"longcompany", "--san 'otherName:2.16.76.1.3.4;OCT:" + Digits(55) +
                            ",otherName:2.16.76.1.3.3;OCT:99888777000166'"},
    };
    IssueAll(dir, certs);
    std::vector<std::string> paths = {Pki("a1.der"),      Pki("a3.der"),      Pki("company.der"),
                                      Pki("revoked.der"), Pki("expired.der"), Pki("nosig.der"),
                                      dir.Path("utf8person.der"), dir.Path("longcompany.der")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto cert = LoadCertificate(path);
        ASSERT_TRUE(cert);
        int32_t code = 0;
        auto d = Read(*cert, &code);
        EXPECT_EQ(code, 1);
        std::vector<std::string> lib = library.Fields(cert->GetContext());
        ASSERT_EQ(lib.size(), 3u);
        EXPECT_EQ(d->cpf.Str(), lib[0]);
        EXPECT_EQ(d->cnpj.Str(), lib[1]);
        EXPECT_EQ(d->birthDate.Str(), lib[2]);
        // Two empty results would satisfy the comparisons above without showing anything, so at
        // least one number must be there.
        EXPECT_FALSE(d->cpf.IsEmpty() && d->cnpj.IsEmpty()) << "each test certificate has a CPF or a CNPJ";
    }
}

}  // namespace

namespace {

TEST(AtributosDoCertificado, ValueTextOfTheOtherNameElement) {
    struct Row {
        // Each row is a tag, a length and the content. Text comes from OCTET STRING (0x04),
        // PrintableString (0x13) and UTF8String (0x0C). Refused are a length of 3 with two bytes
        // present, a byte left over after the element, and the constructed form 0x24.
        std::vector<uint8_t> der;
        std::string text;
    } rows[] = {
        {{0x04, 0x03, 'a', 'b', 'c'}, "abc"},
        {{0x13, 0x02, '1', '2'}, "12"},
        {{0x0C, 0x02, 0xC3, 0xA9}, "\xC3\xA9"},
        // Byte for byte: a NUL and bytes that are not UTF-8 stay as they are.
        {{0x04, 0x03, 'a', 0x00, 0xFF}, std::string("a\0\xFF", 3)},
        {{0x0C, 0x01, 0xFF}, "\xFF"},
        // Other string types, and what is not one whole element, give nothing.
        {{0x16, 0x02, 'a', 'b'}, ""},
        {{0x1E, 0x02, 0x00, 'a'}, ""},
        {{0x04, 0x03, 'a', 'b'}, ""},
        {{0x04, 0x01, 'a', 0x00}, ""},
        {{0x24, 0x03, 0x04, 0x01, 'a'}, ""},
        {{0x04, 0x81, 0x01, 'a'}, ""},  // length not minimal
        {{}, ""},
    };
    for (const Row& r : rows) {
        Utils::ByteArray value(r.der);
        SCOPED_TRACE(value.ToHex().Str());
        Utils::SmallString text = AtributosDoCertificado::ValueText(value);
        // The length is compared separately so that a text cut at the embedded NUL is noticed:
        // that row must report 3, not 1.
        EXPECT_EQ(text.Length(), r.text.size());
        EXPECT_EQ(text.Str(), r.text);
    }
}

}  // namespace

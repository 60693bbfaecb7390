// libFuzzer target for the engine's certificate and CRL objects and the
// extension collection. The first input byte selects what the rest is read
// as: a certificate (names, extensions, kind, dump, ICP-Brasil data), a CRL
// (extensions, usability, revocation of a fixed certificate, and a second
// decoding into the same object), or one extension value under an
// identifier of the factory's table (decoding, typed accessors, text form).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"
#include "x509/X509Crl.h"
#include "x509/X509ExtensionCollection.h"
#include "x509/X509KeyIdentifierExtensions.h"
#include "x509/X509KeyUsageExtension.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Walks every extension object with the accessors every class offers.
void Walk(X509ExtensionCollection& extensions) {
    for (X509Extension* e : extensions) {
        Utils::SmallString text;
        e->Format(text);
        Check(e->ToString().Length() >= text.Length());
        if (auto* ku = dynamic_cast<X509KeyUsageExtension*>(e)) (void)(ku->GetByte(0) + ku->GetByte(7));
        if (auto* ski = dynamic_cast<X509SubjectKeyIdentifierExtension*>(e)) (void)ski->GetKeyIdentifier();
        if (auto* aki = dynamic_cast<X509AuthorityKeyIdentifierExtension*>(e)) (void)aki->GetKeyIdentifier();
        Utils::ByteArray again;
        StatusHolder status;
        e->Encode(&status, again);
    }
    for (const auto& skipped : extensions.GetSkipped()) Check(skipped.oid.Length() < 4096);
    (void)extensions.MayBeCa();
    (void)extensions.HasSkippedCritical();
    std::ostringstream os;
    extensions.Print(os);
}

void Certificate(const uint8_t* data, size_t size) {
    X509Certificate cert;
    StatusHolder status;
    cert.DecodeBuffer(&status, data, (DWORD)size);
    if (!StatusInfo::IsOk(status)) {
        Check(cert.IsEmpty());
        return;
    }
    DWORD length = 0;
    cert.EncodeBuffer(&status, nullptr, &length);
    Check(length == size);
    Check(cert.GetKind() >= 0 && cert.GetKind() <= 2);
    Walk(cert.GetExtensions());
    (void)cert.GetIssuer().ToString();
    (void)cert.GetSubject().ToString();
    (void)cert.ToString();
    std::unique_ptr<AtributosDoCertificado> data1;
    AtributosDoCertificado::GetInstance(&status, cert, &data1);
    Check(data1 != nullptr);
    (void)data1->ToString();
}

void Crl(const uint8_t* data, size_t size) {
    X509Crl crl;
    StatusHolder status;
    crl.DecodeBuffer(&status, data, (DWORD)size);
    if (!StatusInfo::IsOk(status)) {
        Check(crl.IsEmpty());
        return;
    }
    Walk(crl.GetExtensions());
    (void)crl.IsUsableForRevocation();
    (void)crl.ToString();
    // Every entry as the revocation check would hand it out.
    const CRL_INFO* info = crl.GetInfo();
    std::vector<std::unique_ptr<X509CrlEntry>> entries;
    for (DWORD i = 0; i < info->cCRLEntry && i < 64; ++i) {
        entries.emplace_back(new X509CrlEntry(crl.GetContext(), &info->rgCRLEntry[i]));
        Walk(entries.back()->GetExtensions());
    }
    // A second decoding into the same object; the entries keep their own
    // reference and stay readable.
    crl.DecodeBuffer(&status, data, (DWORD)size);
    Check(StatusInfo::IsOk(status));
    Walk(crl.GetExtensions());
    for (auto& entry : entries) (void)entry->ToString();
}

void Extension(const uint8_t* data, size_t size) {
    static const char* const kOids[] = {
        "2.5.29.15", "2.5.29.19", "2.5.29.14", "2.5.29.37", "2.5.29.32", "2.5.29.31", "2.5.29.17",
        "1.3.6.1.5.5.7.1.1", "2.5.29.35", "2.5.29.20", "2.5.29.21", "2.5.29.24", "2.5.29.27",
    };
    if (size < 1) return;
    std::vector<uint8_t> value(data + 1, data + size);
    CERT_EXTENSION records[2];
    for (int i = 0; i < 2; ++i) {
        records[i].pszObjId = const_cast<char*>(kOids[(data[0] >> (i * 4)) % 13]);
        records[i].fCritical = (data[0] >> (3 + i * 4)) & 1;
        records[i].Value.pbData = value.empty() ? nullptr : value.data();
        records[i].Value.cbData = (DWORD)value.size();
    }
    X509ExtensionCollection extensions;
    extensions.Load(2, records);
    Check(extensions.Size() + extensions.GetSkipped().size() == 2);
    Walk(extensions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
        case 0: Certificate(data + 1, size - 1); break;
        case 1: Crl(data + 1, size - 1); break;
        default: Extension(data + 1, size - 1); break;
    }
    return 0;
}

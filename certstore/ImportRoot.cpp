// import-root: a trusted root (DER or PEM) into "ROOT", only by this
// command; a root that is not one of the built-in ICP-Brasil roots is said.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "ImportRoot.h"
#include "IcpRootKeys.h"
#include "Stores.h"
#include "Terminal.h"
#include "Usage.h"
#include "platform/cert.h"
#include "platform/openssl.h"
#include "platform/store.h"

namespace certtool {

namespace {

// The certificate of a file, DER (the whole file) or else PEM.
platform::ossl::X509Ptr ReadCertificate(const Bytes& data) {
    const unsigned char* p = data.data();
    platform::ossl::X509Ptr x(d2i_X509(nullptr, &p, (long)data.size()));
    // DER is accepted only when the certificate fills the file: one of 1,200 bytes in a file of
    // 1,210 leaves p ten bytes short of the end, and the file is then tried as PEM.
    if (x && p == data.data() + data.size()) return x;
    x.reset();
    // The BIO reads straight from `data` without copying it, so `data` must outlive it. Only the
    // first certificate of a PEM file is taken.
    platform::ossl::BioPtr bio(BIO_new_mem_buf(data.data(), (int)data.size()));
    if (bio) x.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return x;
}

}  // namespace

// Everything asked of the certificate is settled before "ROOT" is opened, so a file that is
// refused leaves the store untouched.
int ImportRoot(const std::string& file) {
    Bytes data;
    if (!ReadFileBytes(file, data)) {
        fprintf(stderr, "Erro: não foi possível ler o arquivo %s.\n", file.c_str());
        return kBadFile;
    }
    platform::ossl::X509Ptr x = ReadCertificate(data);
    if (!x) {
        fprintf(stderr, "Erro: %s não é um certificado (DER ou PEM) válido.\n", file.c_str());
        return kBadFile;
    }
    bool self = IsSelfSigned(x.get());
    Bytes der = Der(x.get());
    // The public key is compared, not the whole certificate, so another certificate with the same
    // root key counts as built in too. `key` points into `x` and must be used before the reset
    // below.
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x.get());
    const bool icp = key && Icp::IsRootKey(Hex(key->data, (size_t)key->length));
    x.reset();
    if (!self) {
        fprintf(stderr, "Erro: %s não é um certificado raiz (não é autoassinado).\n", file.c_str());
        return kBadFile;
    }
    HCERTSTORE root = OpenStore("ROOT", false);
    if (!root) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório ROOT (erro %s).\n",
                ErrorText(GetLastError()).c_str());
        return kStoreFailed;
    }
    PCCERT_CONTEXT added = nullptr;
    int rc = kOk;
    // CERT_STORE_ADD_NEW refuses a certificate that is already there instead of replacing it; that
    // case gets its own exit status, kExists.
    if (!CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          (DWORD)der.size(), CERT_STORE_ADD_NEW, &added)) {
        if (GetLastError() == (DWORD)CRYPT_E_EXISTS) {
            fprintf(stderr, "A raiz já está no repositório ROOT.\n");
            rc = kExists;
        } else {
            fprintf(stderr, "Erro: não foi possível gravar no repositório ROOT (erro %s).\n",
                    ErrorText(GetLastError()).c_str());
            rc = kStoreFailed;
        }
    } else {
        printf("Raiz importada: %s\n  impressão digital %s\n", Name(added, 0).c_str(), Thumbprint(added).c_str());
        // `added` is released only after its name and thumbprint are printed, and before the store
        // closes.
        CertFreeCertificateContext(added);
    }
    CertCloseStore(root, 0);
    // The warning is also given for a root that was already present, and it leaves the exit status
    // as it is; after a failed write it is left out.
    if ((rc == kOk || rc == kExists) && !icp)
        fprintf(stderr, "Aviso: esta raiz não é uma das raízes ICP-Brasil embutidas (AC Raiz 2001, v1, v2, v5); "
                        "as cadeias que terminam nela não são cadeias ICP-Brasil (\"Certificado não-ICP\").\n");
    return rc;
}

}  // namespace certtool

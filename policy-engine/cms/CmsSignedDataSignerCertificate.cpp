// The certificate of a signer of a message, found among the message's
// certificates through copies of them kept while the message's certificates
// stay the same.
#include "cms/CmsSignedData.h"

#include <map>
#include <mutex>
#include <vector>

#include "cms/CmsSignerInfo.h"
#include "utils/ResultCodes.h"

namespace {
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using Utils::ApiFailure;
using Utils::Ok;

// The certificates of the message last asked about, copied into a memory
// store and kept while a message's certificates are the same bytes in the
// same order: the signers of one message, asked about one call at a time,
// are looked up without parsing every certificate of the message again for
// each. Only copies are kept; nothing of any message is held.
class CertificateCopies {
public:
    // The signer's certificate among the message's (of several that its
    // identifier names, the one whose key made the signature), as a context
    // of no store (the caller frees it), made once for every
    // call that finds the same certificate; null with the last error set
    // when none does or the message's certificates cannot be read.
    PCCERT_CONTEXT Find(HCRYPTMSG message, DWORD index) {
        std::vector<std::vector<BYTE>> now;
        if (!Read(message, now)) return nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        if (!store_ || now != encodings_) {
            HCERTSTORE fresh = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
            if (!fresh) return nullptr;
            // An entry that does not parse is not shown, as in the message's store.
            for (const auto& c : now)
                CertAddEncodedCertificateToStore(fresh, kEnc, c.data(), (DWORD)c.size(), CERT_STORE_ADD_ALWAYS,
                                                 nullptr);
            Reset();
            store_ = fresh;
            encodings_ = std::move(now);
        }
        PCCERT_CONTEXT found = PlatformMsgGetSignerCertificate(message, index, store_);
        if (!found) return nullptr;
        const std::vector<BYTE> bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded);
        CertFreeCertificateContext(found);
        PCCERT_CONTEXT& own = decoded_[bytes];
        if (!own) own = CertCreateCertificateContext(kEnc, bytes.data(), (DWORD)bytes.size());
        return own ? CertDuplicateCertificateContext(own) : nullptr;
    }

private:
    static bool Read(HCRYPTMSG message, std::vector<std::vector<BYTE>>& out) {
        DWORD count = 0, size = sizeof count;
        if (!CryptMsgGetParam(message, CMSG_CERT_COUNT_PARAM, 0, &count, &size)) return false;
        out.resize(count);
        for (DWORD i = 0; i < count; ++i) {
            size = 0;
            if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, i, nullptr, &size)) return false;
            out[i].resize(size);
            if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, i, out[i].data(), &size)) return false;
            out[i].resize(size);
        }
        return true;
    }

    void Reset() {
        for (auto& [bytes, context] : decoded_)
            if (context) CertFreeCertificateContext(context);
        decoded_.clear();
        if (store_) CertCloseStore(store_, 0);
        store_ = nullptr;
    }

    std::mutex mu_;
    std::vector<std::vector<BYTE>> encodings_;
    HCERTSTORE store_ = nullptr;
    std::map<std::vector<BYTE>, PCCERT_CONTEXT> decoded_;  // of no store, by their bytes
};

CertificateCopies& SignerCertificates() {
    static CertificateCopies* copies = new CertificateCopies();  // lives to the end of the process
    return *copies;
}
}  // namespace

void CmsSignedData::GetSignerCertificate(StatusHolder* status, CmsSignerInfo& signer, X509Certificate& certificate) {
    static const char* kWhere = "CmsSignedData::GetSignerCertificate";
    DWORD size = 0;
    if (!CryptMsgGetParam(handle_, CMSG_SIGNER_CERT_INFO_PARAM, signer.GetIndex(), nullptr, &size))
        return ApiFailure(status, -140, __LINE__, kWhere, "CryptMsgGetParam(CMSG_SIGNER_CERT_INFO_PARAM, NULL)");
    Utils::ByteArray info(size);
    if (!CryptMsgGetParam(handle_, CMSG_SIGNER_CERT_INFO_PARAM, signer.GetIndex(), info.Data(), &size))
        return ApiFailure(status, -103, __LINE__, kWhere, "CryptMsgGetParam(CMSG_SIGNER_CERT_INFO_PARAM)");
    PCCERT_CONTEXT found = SignerCertificates().Find(handle_, signer.GetIndex());
    if (!found) return ApiFailure(status, -107, __LINE__, kWhere, "CertGetSubjectCertificateFromStore");
    certificate.SetContext(found);
    CertFreeCertificateContext(found);
    Ok(status, __LINE__, kWhere);
}

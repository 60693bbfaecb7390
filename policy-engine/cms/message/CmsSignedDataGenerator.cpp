#include "cms/message/CmsSignedDataGenerator.h"

#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"
#include "platform/sign.h"
#include "utils/Algorithms.h"
#include "utils/ResultCodes.h"

namespace {
constexpr int32_t kNoContent = -206;
constexpr int32_t kSignLengthFailed = -142;
constexpr int32_t kSignFailed = -105;
constexpr const char* kSignedDataType = "1.2.840.113549.1.7.2";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kContentType = "1.2.840.113549.1.9.3";

// Empties the out bytes and wraps the cause: a failed path never leaves a
// partial message for the caller's retry to find.
void FailWrapped(StatusHolder* status, StatusHolder* inner, Utils::ByteArray& out, int line, const char* where) {
    out.Clear();
    StatusInfo::Wrap(status, inner, line, where);
}
}  // namespace

void CmsSignedDataGenerator::Generate(StatusHolder* status, CmsSigner& signer, Utils::ByteArray& out) {
    static const char* kWhere = "CmsSignedDataGenerator::Generate";
    out.Clear();
    if (!contentDigest_.IsEmpty()) {
        if (!detached_) {
            StatusInfo::Create(status, kNoContent, __LINE__, kWhere);
            return;
        }
        // Only the own codec signs a digest it is given.
        usePlatform_ = false;
    }
    StatusHolder inner;
    signer.VerifySignaturePolicy(&inner, contentDigest_);
    if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
    if (usePlatform_) GenerateOnWinCrypt(&inner, signer, out);
    else GenerateOnFramework(&inner, signer, out);
    if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignedDataGenerator::GenerateOnWinCrypt(StatusHolder* status, CmsSigner& signer, Utils::ByteArray& out) {
    static const char* kWhere = "CmsSignedDataGenerator::GenerateOnWinCrypt";
    out.Clear();
    if (content_.IsEmpty()) {
        StatusInfo::Create(status, kNoContent, __LINE__, kWhere);
        return;
    }
    X509Certificate* certificate = signer.GetCertificate();
    if (!certificate || certificate->IsEmpty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    const Utils::SmallString digestOid = signer.GetHashAlgorithm();
    const Utils::SmallString signatureOid = signer.GetSignatureAlgorithm();
    const std::span<const PCCERT_CONTEXT> certificates = signer.GetCertificateContexts();

    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof(CRYPT_SIGN_MESSAGE_PARA);
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = certificate->GetContext();
    para.HashAlgorithm.pszObjId = const_cast<char*>(digestOid.CStr());
    para.cMsgCert = (DWORD)certificates.size();
    para.rgpMsgCert = certificates.empty() ? nullptr : const_cast<PCCERT_CONTEXT*>(certificates.data());
    para.HashEncryptionAlgorithm.pszObjId = signatureOid.IsEmpty() ? nullptr : const_cast<char*>(signatureOid.CStr());

    StatusHolder inner;
    if (CmsAttributeCollection* attributes = signer.GetSignedAttributes()) {
        // The platform adds both of these itself.
        attributes->Remove(kMessageDigest);
        attributes->Remove(kContentType);
        attributes->GetCryptAttributes(&inner, &para.rgAuthAttr, &para.cAuthAttr);
        if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
    }
    if (CmsAttributeCollection* attributes = signer.GetUnsignedAttributes()) {
        attributes->GetCryptAttributes(&inner, &para.rgUnauthAttr, &para.cUnauthAttr);
        if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
    }

    const BYTE* parts[1] = {content_.Data()};
    DWORD partLengths[1] = {content_.Length()};
    DWORD length = 0;
    if (!CryptSignMessage(&para, detached_ ? TRUE : FALSE, 1, parts, partLengths, nullptr, &length)) {
        out.Clear();
        return Utils::ApiFailure(status, kSignLengthFailed, __LINE__, kWhere, "CryptSignMessage(LENGTH)");
    }
    out.Resize(length);
    if (!CryptSignMessage(&para, detached_ ? TRUE : FALSE, 1, parts, partLengths, out.Data(), &length)) {
        out.Clear();
        return Utils::ApiFailure(status, kSignFailed, __LINE__, kWhere, "CryptSignMessage(CONTENT)");
    }
    // The size query is exact; a shorter message is kept at its length.
    out.Resize(length);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignedDataGenerator::GenerateOnFramework(StatusHolder* status, CmsSigner& signer, Utils::ByteArray& out) {
    static const char* kWhere = "CmsSignedDataGenerator::GenerateOnFramework";
    out.Clear();
    StatusHolder inner;
    SignedData signedData;
    if (!contentDigest_.IsEmpty()) {
        Utils::SmallString digestOid;
        Utils::Algorithms::GetDigestOidFromHashLength(&inner, contentDigest_, digestOid);
        if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
        signedData.AddSignerInfo(&inner, signer, contentDigest_, digestOid.CStr());
    } else {
        signedData.SetContent(content_, detached_);
        signedData.AddSignerInfo(&inner, signer);
    }
    if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
    ContentInfo contentInfo(kSignedDataType);
    contentInfo.SetContent(&signedData);
    contentInfo.Encode(&inner, out);
    if (!StatusInfo::IsOk(inner)) return FailWrapped(status, &inner, out, __LINE__, kWhere);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

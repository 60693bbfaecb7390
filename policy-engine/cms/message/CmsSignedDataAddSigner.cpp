// The addition of a signer to a message: on a private copy of it, through
// the platform (the signer's encode information, then its chain) or through
// the engine's own codec (the message decoded, the signer generated, the
// result handed back in pieces), the copy taken only when all of it succeeded.
#include "cms/message/CmsSignedData.h"

#include <vector>

#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"
#include "platform/message.h"
#include "utils/ResultCodes.h"

namespace {
using Utils::ApiFailure;
using Utils::Ok;
}  // namespace

void CmsSignedData::SetSignerEncodeInfoParams(StatusHolder* status, CmsSigner& signer, CMSG_SIGNER_ENCODE_INFO* info,
                                              const char* digestOid, const char* signatureOid) {
    static const char* kWhere = "CmsSignedData::SetSignerEncodeInfoParams";
    X509Certificate* cert = signer.GetCertificate();
    if (!cert || cert->IsEmpty() || !info) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    CryptoProvider* provider = nullptr;
    signer.GetProvider(&inner, &provider);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    *info = CMSG_SIGNER_ENCODE_INFO{};
    info->cbSize = sizeof(CMSG_SIGNER_ENCODE_INFO);
    info->pCertInfo = const_cast<PCERT_INFO>(cert->GetInfo());
    info->hCryptProv = provider->GetHandle();
    // The key kind the provider holds (signature or exchange key): the
    // platform looks the key up by it.
    info->dwKeySpec = provider->GetKeySpec();
    info->HashAlgorithm.pszObjId = const_cast<char*>(digestOid);
    info->HashEncryptionAlgorithm.pszObjId = const_cast<char*>(signatureOid);
    if (CmsAttributeCollection* a = signer.GetSignedAttributes(); a && !a->IsEmpty()) {
        a->GetCryptAttributes(&inner, &info->rgAuthAttr, &info->cAuthAttr);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    if (CmsAttributeCollection* a = signer.GetUnsignedAttributes(); a && !a->IsEmpty()) {
        a->GetCryptAttributes(&inner, &info->rgUnauthAttr, &info->cUnauthAttr);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    Ok(status, __LINE__, kWhere);
}

void CmsSignedData::AddCertificate(StatusHolder* status, X509Certificate& certificate) {
    PCCERT_CONTEXT c = certificate.GetContext();
    CRYPT_DATA_BLOB blob{c ? c->cbCertEncoded : 0, c ? c->pbCertEncoded : nullptr};
    if (!c || !CryptMsgControl(handle_, 0, CMSG_CTRL_ADD_CERT, &blob))
        return ApiFailure(status, -114, __LINE__, "CmsSignedData::AddCertificate", "CryptMsgControl(CMSG_CTRL_ADD_CERT");
    Ok(status, __LINE__, "CmsSignedData::AddCertificate");
}

void CmsSignedData::AddChain(StatusHolder* status, CmsSigner& signer) {
    for (PCCERT_CONTEXT c : signer.GetCertificateContexts()) {
        X509Certificate cert(c);
        StatusHolder inner;
        AddCertificate(&inner, cert);
        if (StatusInfo::WrapIfFailed(status, &inner, "CmsSignedData::AddChain")) return;
    }
    Ok(status, __LINE__, "CmsSignedData::AddChain");
}

void CmsSignedData::AddSignerOnPlatform(StatusHolder* status, CmsSigner& signer) {
    static const char* kWhere = "CmsSignedData::AddSigner";
    StatusHolder inner;
    CMSG_SIGNER_ENCODE_INFO info{};
    Utils::SmallString digest = signer.GetHashAlgorithm(), sig = signer.GetSignatureAlgorithm();
    SetSignerEncodeInfoParams(&inner, signer, &info, digest.CStr(), sig.IsEmpty() ? nullptr : sig.CStr());
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (!CryptMsgControl(handle_, 0, CMSG_CTRL_ADD_SIGNER, &info))
        return ApiFailure(status, -130, __LINE__, kWhere, "CryptMsgControl(CMSG_CTRL_ADD_SIGNER)");
    AddChain(&inner, signer);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Ok(status, __LINE__, kWhere);
}

void CmsSignedData::AddSignerOnFramework(StatusHolder* status, CmsSigner& signer) {
    static const char* kWhere = "CmsSignedData::AddSigner";
    StatusHolder inner;
    Utils::ByteArray encoded;
    Encode(&inner, encoded);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    AddSignerToEncoding(status, signer, std::move(encoded));
}

void CmsSignedData::AddSignerToEncoding(StatusHolder* status, CmsSigner& signer, Utils::ByteArray&& encoded) {
    static const char* kWhere = "CmsSignedData::AddSigner";
    StatusHolder inner;
    // The encoding is released once decoded; the decoded object lives until
    // the new message holds its own copy.
    ContentInfo ci;
    {
        // The content is taken from the encoding's own block, not copied.
        Utils::ByteArray mine = std::move(encoded);
        ci.DecodeTaking(&inner, mine);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
    if (!sd) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    sd->AddSignerInfo(&inner, signer);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The result goes to the new message in pieces, the content straight
    // from the decoded object: it is not first written out whole. The
    // decoded object goes with this call, so its content is let go of as the
    // message takes it, and the digest just made over it goes along: the
    // check of the new signer needs no second pass over the content.
    std::vector<CmsDer::View> pieces;
    std::vector<CmsDer::Bytes> made;
    ci.EncodePieces(&inner, pieces, made);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    const ContentPiece content{sd->content.Data(), sd->content.Length(),
                               sd->GeneratedDigestOid().IsEmpty() ? nullptr : sd->GeneratedDigestOid().CStr(),
                               &sd->GeneratedDigest()};
    DecodePieces(&inner, pieces, &content);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Ok(status, __LINE__, kWhere);
}

void CmsSignedData::AddSigner(StatusHolder* status, CmsSigner& signer) {
    static const char* kWhere = "CmsSignedData::AddSigner";
    StatusHolder inner;
    signer.VerifySignaturePolicy(&inner, Utils::ByteArray());
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;

    // The work is done on a private copy: encoded, then decoded into a new
    // object, so that neither this object nor the caller's handle (which
    // this object may share) sees a partial change.
    CmsSignedData copy;
    {
        Utils::ByteArray encoded;  // released once the copy holds the message
        Encode(&inner, encoded);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        if (usePlatform_) {
            copy.DecodeBuffer(&inner, encoded.Data(), encoded.Length());
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        } else {
            // The own codec decodes the encoding itself: the copy is made
            // only of the result, not first of the message as it was.
            copy.AddSignerToEncoding(&inner, signer, std::move(encoded));
        }
    }
    if (usePlatform_) copy.AddSignerOnPlatform(&inner, signer);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    TakeFrom(copy);
    Ok(status, __LINE__, kWhere);
}

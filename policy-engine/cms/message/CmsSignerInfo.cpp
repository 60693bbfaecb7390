/*
 * Gives access to one signer of a platform message and checks its signature in one of three ways.
 * The signer's raw record is read once, at construction; attributes and certificate are derived on
 * first request and then cached. An attribute read that fails is cached as well, whereas a failed
 * certificate search is tried again on the next call. The three signature checks cover attached
 * content, detached bytes and a content stream, and each picks the signer by its index. The
 * collection at the end knows only the number of signers at first and builds each one when it is
 * asked for.
 */
#include "cms/message/CmsSignerInfo.h"

#include "cms/message/CmsSignedData.h"
#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"
#include "platform/message.h"
#include "utils/ResultCodes.h"

namespace {
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using Utils::ApiFailure;
}  // namespace

// The status of the read is dropped here: a failure shows only as an empty record_, which
// GetRecord turns into null. The index stays usable, so the signature checks can still be called.
CmsSignerInfo::CmsSignerInfo(CmsSignedData& message, DWORD index) : index_(index), message_(message) {
    StatusHolder st;
    message.GetSignerInfo(&st, record_, index);
    if (!StatusInfo::IsOk(st)) record_.Clear();
}

CmsSignerInfo::~CmsSignerInfo() = default;

// The pointer looks into record_, which only the constructor writes, so it stays valid as long as
// this object does.
const CMSG_CMS_SIGNER_INFO* CmsSignerInfo::GetRecord() const {
    return record_.IsEmpty() ? nullptr : reinterpret_cast<const CMSG_CMS_SIGNER_INFO*>(record_.Data());
}

// Shared by both attribute getters; the flag selects the collection, the failure holder and the
// part of the record. With no record it succeeds and leaves the collection null, so the getter
// hands out null and the next call comes here again.
void CmsSignerInfo::ReadAttributes(StatusHolder* status, bool signedAttributes) {
    const char* where = signedAttributes ? "CmsSignerInfo::GetSignedAttributes" : "CmsSignerInfo::GetUnsignedAttributes";
    auto& collection = signedAttributes ? signed_ : unsigned_;
    auto& failure = signedAttributes ? signedFailure_ : unsignedFailure_;
    const CMSG_CMS_SIGNER_INFO* r = GetRecord();
    if (!r) {
        StatusInfo::Create(status, Utils::OK, __LINE__, where);
        return;
    }
    const CRYPT_ATTRIBUTES& attrs = signedAttributes ? r->AuthAttrs : r->UnauthAttrs;
    auto made = std::make_unique<CmsAttributeCollection>();
    StatusHolder inner;
    // The collection is filled while still local and moved into the member only after success,
    // since the getters take any non-null member as complete.
    made->SetCryptAttributes(&inner, attrs.rgAttr, attrs.cAttr, signedAttributes);
    if (!StatusInfo::IsOk(inner)) {
        // Kept, so that no later call hands out a partial collection.
        failure = std::move(inner);
        StatusInfo::WrapCopy(status, *failure, __LINE__, where);
        return;
    }
    collection = std::move(made);
    StatusInfo::Create(status, Utils::OK, __LINE__, where);
}

void CmsSignerInfo::GetSignedAttributes(StatusHolder* status, CmsAttributeCollection** attributes) {
    if (attributes) *attributes = nullptr;
    // The kept failure is tested before the collection, which is null in that case and would
    // otherwise be read again. WrapCopy leaves the kept status in place for the next call.
    if (signedFailure_)
        return StatusInfo::WrapCopy(status, *signedFailure_, __LINE__, "CmsSignerInfo::GetSignedAttributes");
    if (!signed_) {
        StatusHolder inner;
        ReadAttributes(&inner, true);
        if (!StatusInfo::IsOk(inner)) {
            *status = std::move(inner);
            return;
        }
    }
    // Still null when the record is absent: success with a null collection is a result callers
    // have to handle.
    if (attributes) *attributes = signed_.get();
    StatusInfo::Create(status, Utils::OK, __LINE__, "CmsSignerInfo::GetSignedAttributes");
}

void CmsSignerInfo::GetUnsignedAttributes(StatusHolder* status, CmsAttributeCollection** attributes) {
    if (attributes) *attributes = nullptr;
    if (unsignedFailure_)
        return StatusInfo::WrapCopy(status, *unsignedFailure_, __LINE__, "CmsSignerInfo::GetUnsignedAttributes");
    if (!unsigned_) {
        StatusHolder inner;
        ReadAttributes(&inner, false);
        if (!StatusInfo::IsOk(inner)) {
            *status = std::move(inner);
            return;
        }
    }
    if (attributes) *attributes = unsigned_.get();
    StatusInfo::Create(status, Utils::OK, __LINE__, "CmsSignerInfo::GetUnsignedAttributes");
}

void CmsSignerInfo::GetSignerCertificate(StatusHolder* status, X509Certificate& certificate) {
    // An empty certificate_ means that none has been found yet. The search is left to the message,
    // and its result is cached here for the later checks.
    if (certificate_.IsEmpty()) {
        StatusHolder inner;
        message_.GetSignerCertificate(&inner, *this, certificate_);
        if (!StatusInfo::IsOk(inner)) {
            // Whatever a failed search left behind is dropped, so that the next call sees an empty
            // certificate and searches again.
            certificate_.Clear();
            StatusInfo::Wrap(status, &inner, __LINE__, "CmsSignerInfo::GetSignerCertificate");
            return;
        }
    }
    // Skipped when the cached member itself is passed in, as it already holds the context.
    if (&certificate != &certificate_) certificate.SetContext(certificate_.GetContext());
    StatusInfo::Create(status, Utils::OK, __LINE__, "CmsSignerInfo::GetSignerCertificate");
}

void CmsSignerInfo::VerifySignature(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfo::VerifySignature";
    X509Certificate cert;
    StatusHolder inner;
    GetSignerCertificate(&inner, cert);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // This signer, by its index: never another signer of the same certificate.
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, index_, CMSG_VERIFY_SIGNER_CERT,
                                            const_cast<CERT_CONTEXT*>(cert.GetContext())};
    // CMSG_VERIFY_SIGNER_CERT tells the platform that the last field of para points to a
    // certificate context, whose public key it then uses. The zero provider handle leaves the
    // choice of provider to the platform.
    if (!CryptMsgControl(message_.GetHandle(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) {
        // The platform's reason stays the last error for the caller.
        const DWORD reason = GetLastError();
        ApiFailure(status, -127, __LINE__, kWhere, "CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE)");
        // Creating the status may change the last error, so it is put back afterwards:
        // CmsSignerInfoVerifier::CheckSignature compares it with CRYPT_E_ISSUER_SERIALNUMBER.
        SetLastError(reason);
        return;
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfo::VerifySignature(StatusHolder* status, const Utils::ByteArray& detachedContent) {
    static const char* kWhere = "CmsSignerInfo::VerifySignature";
    StatusHolder inner;
    Utils::ByteArray encoded;
    // The detached check takes an encoded message instead of an open handle, so the message is
    // encoded first.
    message_.Encode(&inner, encoded);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The zeroed fields include the certificate callback; without one the platform looks for the
    // signer's certificate in the message itself, so GetSignerCertificate is not called on this
    // road.
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = kEnc;
    para.hCryptProv = (HCRYPTPROV_LEGACY)message_.GetDecodingContext().GetHandle();
    // The platform accepts content in several pieces; here it is one piece, hence the count of 1
    // and the arrays of one element.
    const BYTE* parts[1] = {detachedContent.Data()};
    DWORD sizes[1] = {detachedContent.Length()};
    if (!CryptVerifyDetachedMessageSignature(&para, index_, encoded.Data(), encoded.Length(), 1, parts, sizes, nullptr)) {
        const DWORD reason = GetLastError();
        ApiFailure(status, -128, __LINE__, kWhere, "CryptVerifyDetachedMessageSignature");
        SetLastError(reason);
        return;
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfo::VerifySignature(StatusHolder* status, Utils::InputStream& content) {
    static const char* kWhere = "CmsSignerInfo::VerifySignature";
    StatusHolder inner;
    X509Certificate cert;
    GetSignerCertificate(&inner, cert);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    ContentInfo ci;
    {
        // The records keep their own copies: the encoding goes once decoded.
        Utils::ByteArray encoded;
        message_.Encode(&inner, encoded);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        ci.Decode(&inner, encoded);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    // The cast gives null when the decoded content is of another kind, so both the declared type
    // and the object are tested before use; either mismatch ends in -243.
    auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
    if (ci.GetContentType() != CmsOids::kSignedData || !sd) {
        StatusInfo::Create(status, -243, __LINE__, kWhere);
        return;
    }
    // The position in the platform's list is used in the decoded list too, so both must keep the
    // signers in the same order. An index beyond the decoded list gives -113.
    SignerInfo* si = sd->SignerInfos().At(index_);
    if (!si) {
        StatusInfo::Create(status, -113, __LINE__, kWhere);
        return;
    }
    si->VerifySignature(&inner, content, cert.GetContext(), sd->contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

CmsSignerInfoCollection::CmsSignerInfoCollection(CmsSignedData& message) : message_(message) {
    DWORD count = 0, size = sizeof count;
    if (!CryptMsgGetParam(message.GetHandle(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) {
        Utils::TraceApiFailure("CryptMsgGetParam(CMSG_SIGNER_COUNT_PARAM)");
        // A failed count query is traced, not reported: the list is then empty, Count gives 0 and
        // At gives null for every index.
        count = 0;
    }
    // Creates null entries only; no signer record is read until At is called.
    items_.resize(count);
}

// Creates the signer on first use and returns the same object afterwards, which is why items_ is
// mutable. With three signers, At(2) builds the last one and At(3) gives null. The list keeps
// ownership, so Clear ends every pointer lent out. A signer whose record could not be read is
// still returned, with a null GetRecord.
CmsSignerInfo* CmsSignerInfoCollection::At(uint32_t index) const {
    if (index >= items_.size()) return nullptr;
    if (!items_[index]) items_[index] = std::make_unique<CmsSignerInfo>(message_, index);
    return items_[index].get();
}

CmsSignerInfoCollection::~CmsSignerInfoCollection() = default;

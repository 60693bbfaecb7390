// The engine's object around one platform message handle: the handle taken,
// duplicated or given up, the message encoded and decoded (from one buffer
// or from pieces laid end to end), what the platform reads of it, and the
// certificate of a signer, found among the message's certificates through
// copies of them kept while the message's certificates stay the same.
#include "cms/message/CmsSignedData.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "cms/message/CmsSignerInfo.h"
#include "platform/hashprov.h"
#include "platform/message.h"
#include "utils/ResultCodes.h"

namespace {
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using Utils::ApiFailure;
using Utils::Ok;

// Gives a piece that its owner discards to the message in parts, and lets
// the memory of each part go once the message holds its copy: the pages
// wholly inside the part are returned to the system (they read as zeros
// afterwards, and nothing reads them), so the piece and its copy are not
// both held in full.
bool GiveReleasing(HCRYPTMSG message, const CmsDer::View& piece) {
    constexpr DWORD kPart = 1u << 20;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    for (DWORD done = 0; done < piece.length;) {
        const DWORD n = std::min(kPart, piece.length - done);
        const BYTE* part = piece.data + done;
        if (!CryptMsgUpdate(message, part, n, FALSE)) return false;
        const uintptr_t from = ((uintptr_t)part + page - 1) / page * page;
        const uintptr_t to = ((uintptr_t)part + n) / page * page;
        if (page > 1 && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        done += n;
    }
    return true;
}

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

CmsSignedData::CmsSignedData() : Encodable((uintptr_t)0) {}

CmsSignedData::CmsSignedData(HCRYPTMSG message) : Encodable((uintptr_t)0) {
    StatusHolder ignored;
    SetHandle(&ignored, message);
}

CmsSignedData::~CmsSignedData() { Clear(); }

void CmsSignedData::Clear() {
    signers_.reset();
    StatusHolder ignored;
    store_.Close(&ignored);
    if (handle_ && !CryptMsgClose(handle_)) Utils::TraceApiFailure("CryptMsgClose");
    handle_ = nullptr;
    context_.Release();
}

void CmsSignedData::SetHandle(StatusHolder* status, HCRYPTMSG message) {
    Clear();
    HCRYPTMSG dup = message ? CryptMsgDuplicate(message) : nullptr;
    if (!dup) return ApiFailure(status, -160, __LINE__, "CmsSignedData::SetHandle", "CryptMsgDuplicate");
    handle_ = dup;
    Ok(status, __LINE__, "CmsSignedData::SetHandle");
}

void CmsSignedData::TakeFrom(CmsSignedData& other) {
    Clear();
    handle_ = other.handle_;
    other.handle_ = nullptr;
    // The copy's decoding context stays with the copy and is released with
    // it; the message handle holds what it needs.
    other.Clear();
}

void CmsSignedData::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "CmsSignedData::EncodeBuffer");
        return;
    }
    if (!CryptMsgGetParam(handle_, CMSG_ENCODED_MESSAGE, 0, buffer, length))
        return ApiFailure(status, -120, __LINE__, "CmsSignedData::EncodeBuffer",
                          "CryptMsgGetParam(CMSG_ENCODED_MESSAGE)");
    Ok(status, __LINE__, "CmsSignedData::EncodeBuffer");
}

void CmsSignedData::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodePieces(status, {CmsDer::View{data, length}});
}

void CmsSignedData::DecodePieces(StatusHolder* status, const std::vector<CmsDer::View>& pieces,
                                 const ContentPiece* content) {
    static const char* kWhere = "CmsSignedData::DecodeBuffer";
    Clear();
    StatusHolder inner;
    context_.AcquireContext(&inner, CRYPT_VERIFYCONTEXT);
    if (!StatusInfo::IsOk(inner)) {
        if (GetLastError() == (DWORD)NTE_BAD_KEYSET) {
            context_.AcquireContext(&inner, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET);
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        } else {
            StatusInfo::CreateWithCause(status, -111, &inner, __LINE__, kWhere);
            return;
        }
    }
    handle_ = CryptMsgOpenToDecode(kEnc, 0, 0, (HCRYPTPROV_LEGACY)context_.GetHandle(), nullptr, nullptr);
    if (!handle_) return ApiFailure(status, -101, __LINE__, kWhere, "CryptMsgOpenToDecode");
    if (pieces.size() == 1) {
        if (!CryptMsgUpdate(handle_, pieces[0].data, pieces[0].length, TRUE))
            return ApiFailure(status, -102, __LINE__, kWhere, "CryptMsgUpdate");
        Ok(status, __LINE__, kWhere);
        return;
    }
    // Headers and small elements are gathered and given together; a large
    // piece goes to the message straight from where it is.
    constexpr DWORD kLargePiece = 64 * 1024;
    std::vector<BYTE> gathered;
    for (const CmsDer::View& piece : pieces) {
        if (content && piece.data == content->data && piece.length == content->length && piece.length) {
            if (!gathered.empty() && !CryptMsgUpdate(handle_, gathered.data(), (DWORD)gathered.size(), FALSE))
                return ApiFailure(status, -102, __LINE__, kWhere, "CryptMsgUpdate");
            gathered.clear();
            // A digest the message cannot take is only work saved lost: its
            // check then hashes the content itself.
            if (content->digestOid && content->digest && !content->digest->IsEmpty())
                PlatformMsgNoteContentDigest(handle_, content->digestOid, content->digest->Data(),
                                             content->digest->Length(), piece.length);
            if (!GiveReleasing(handle_, piece))
                return ApiFailure(status, -102, __LINE__, kWhere, "CryptMsgUpdate");
            continue;
        }
        if (piece.length < kLargePiece) {
            if (piece.length) gathered.insert(gathered.end(), piece.data, piece.data + piece.length);
            continue;
        }
        if (!gathered.empty() && !CryptMsgUpdate(handle_, gathered.data(), (DWORD)gathered.size(), FALSE))
            return ApiFailure(status, -102, __LINE__, kWhere, "CryptMsgUpdate");
        gathered.clear();
        if (!CryptMsgUpdate(handle_, piece.data, piece.length, FALSE))
            return ApiFailure(status, -102, __LINE__, kWhere, "CryptMsgUpdate");
    }
    if (!CryptMsgUpdate(handle_, gathered.data(), (DWORD)gathered.size(), TRUE))
        return ApiFailure(status, -102, __LINE__, kWhere, "CryptMsgUpdate");
    Ok(status, __LINE__, kWhere);
}

void CmsSignedData::GetSignerInfo(StatusHolder* status, Utils::ByteArray& buffer, DWORD index) {
    DWORD size = 0;
    if (!CryptMsgGetParam(handle_, CMSG_CMS_SIGNER_INFO_PARAM, index, nullptr, &size))
        return ApiFailure(status, -143, __LINE__, "CmsSignedData::GetSignerInfo",
                          "CryptMsgGetParam(CMSG_CMS_SIGNER_INFO_PARAM, NULL)");
    Utils::ByteArray record(size);
    if (!CryptMsgGetParam(handle_, CMSG_CMS_SIGNER_INFO_PARAM, index, record.Data(), &size))
        return ApiFailure(status, -113, __LINE__, "CmsSignedData::GetSignerInfo",
                          "CryptMsgGetParam(CMSG_CMS_SIGNER_INFO_PARAM)");
    buffer = std::move(record);
    Ok(status, __LINE__, "CmsSignedData::GetSignerInfo");
}

CmsSignerInfoCollection* CmsSignedData::GetSignerInfos() {
    if (!signers_) signers_ = std::make_unique<CmsSignerInfoCollection>(*this);
    return signers_.get();
}

X509Store& CmsSignedData::GetCertificateStore() {
    if (!store_.GetHandle() && handle_) {
        StatusHolder st;
        store_.Open(&st, handle_);
        if (!StatusInfo::IsOk(st)) store_.Close(&st);
    }
    return store_;
}

void CmsSignedData::GetContent(StatusHolder* status, Utils::ByteArray& content) {
    DWORD size = 0;
    if (!CryptMsgGetParam(handle_, CMSG_CONTENT_PARAM, 0, nullptr, &size))
        return ApiFailure(status, -140, __LINE__, "CmsSignedData::GetContent", "CryptMsgGetParam(CMSG_CONTENT_PARAM)");
    content.Resize(size);
    if (size && !CryptMsgGetParam(handle_, CMSG_CONTENT_PARAM, 0, content.Data(), &size))
        return ApiFailure(status, -103, __LINE__, "CmsSignedData::GetContent", "CryptMsgGetParam(CMSG_CONTENT_PARAM)");
    content.Resize(size);
    Ok(status, __LINE__, "CmsSignedData::GetContent");
}

void CmsSignedData::GetContentType(StatusHolder* status, Utils::SmallString& contentType) {
    static const char* kApi = "CryptMsgGetParam(CMSG_INNER_CONTENT_TYPE_PARAM)";
    DWORD size = 0;
    if (!CryptMsgGetParam(handle_, CMSG_INNER_CONTENT_TYPE_PARAM, 0, nullptr, &size))
        return ApiFailure(status, -140, __LINE__, "CmsSignedData::GetContentType", kApi);
    Utils::ByteArray text(size);
    if (size && !CryptMsgGetParam(handle_, CMSG_INNER_CONTENT_TYPE_PARAM, 0, text.Data(), &size))
        return ApiFailure(status, -103, __LINE__, "CmsSignedData::GetContentType", kApi);
    contentType.Assign(size ? size - 1 : 0, reinterpret_cast<const char*>(text.Data()));
    Ok(status, __LINE__, "CmsSignedData::GetContentType");
}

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

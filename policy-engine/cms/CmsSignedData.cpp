#include "cms/CmsSignedData.h"

#include <map>
#include <mutex>
#include <vector>

#include "cms/CmsSignerInfo.h"
#include "cms/ContentInfo.h"
#include "cms/SignedData.h"
#include "utils/ResultCodes.h"
#include "utils/SysCalls.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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

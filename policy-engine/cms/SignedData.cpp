#include "cms/SignedData.h"

#include <cstring>

#include "asn1/DerValues.h"
#include "cms/CmsAttribute.h"
#include "cms/CmsDer.h"
#include "cms/CmsSigner.h"
#include "utils/Algorithms.h"
#include "utils/CryptoProvider.h"

using namespace CmsDer;

// A content kept in a heap block (longer than the inline bytes) is not kept
// twice: its address tells whether `content` is still the decoded buffer.
static constexpr DWORD kKeepHeadFrom = Utils::ByteArray::kInlineCapacity + 1;

SignedData::~SignedData() = default;

void SignedData::Clear() {
    version = 1;
    contentType = CmsOids::kData;
    digestAlgorithms_.DestroyAll();
    digestAlgorithmElements_.clear();
    certificates_.clear();
    crls_.clear();
    signerInfos_.DestroyAll();
    versionElement_.Clear();
    digestSetElement_.Clear();
    encapElement_.Clear();
    encapHead_.Clear();
    keptContent_.Clear();
    decodedContentData_ = nullptr;
    decodedContentLength_ = 0;
    takenData_ = nullptr;
    certsElement_.Clear();
    crlsElement_.Clear();
    decodedDigestAlgs_ = decodedCerts_ = decodedCrls_ = 0;
    contentChanged_ = false;
    certsPresent_ = crlsPresent_ = false;
}

void SignedData::AddDigestAlgorithm(const char* oid) {
    for (AlgorithmIdentifier* a : digestAlgorithms_)
        if (a->GetAlgorithm() == oid) return;
    auto alg = std::make_unique<AlgorithmIdentifier>(oid, false);
    StatusHolder inner;
    Utils::ByteArray b;
    alg->Encode(&inner, b);
    if (!StatusInfo::IsOk(inner)) return;
    digestAlgorithmElements_.push_back(b);
    digestAlgorithms_.Add(alg.release());
}

static bool OneElement(const Utils::ByteArray& b) {
    if (b.IsEmpty()) return false;
    der::Reader r(b.Data(), b.Length());
    der::Reader::Element e;
    return r.Next(e) && r.empty() && e.tag == der::kSequence;
}

void SignedData::AddCertificate(StatusHolder* status, const Utils::ByteArray& encoded) {
    if (!OneElement(encoded)) return Fail(status, __LINE__, "SignedData::AddCertificate", "DER");
    certificates_.push_back(encoded);
    certsPresent_ = true;
    Ok(status, __LINE__, "SignedData::AddCertificate");
}

void SignedData::AddCrl(StatusHolder* status, const Utils::ByteArray& encoded) {
    if (!OneElement(encoded)) return Fail(status, __LINE__, "SignedData::AddCrl", "DER");
    crls_.push_back(encoded);
    crlsPresent_ = true;
    Ok(status, __LINE__, "SignedData::AddCrl");
}

void SignedData::AddSignerInfo(std::unique_ptr<SignerInfo> signer) {
    if (signer) signerInfos_.Add(signer.release());
}

void SignedData::SetContent(const Utils::ByteArray& bytes, bool detachedContent) {
    content = bytes;
    detached = detachedContent;
    contentChanged_ = true;
    generatedDigest_.Clear();
    generatedDigestOid_ = Utils::SmallString();
}

void SignedData::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "SignedData::EncodeBuffer";
    // The large elements (the content, the decoded elements) are pointed at
    // and written once, straight into the caller's buffer; only what is made
    // here is held in `made`.
    std::vector<View> body;
    std::vector<Bytes> made;
    BodyPieces(status, body, made);
    if (!StatusInfo::IsOk(status)) return;
    OutputElement(status, der::kSequence, body, buffer, length, kWhere);
}

void SignedData::EncodePieces(StatusHolder* status, std::vector<View>& pieces, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodePieces";
    std::vector<View> body;
    BodyPieces(status, body, made);
    if (!StatusInfo::IsOk(status)) return;
    size_t contents = 0;
    for (const View& v : body) contents += v.length;
    if (contents > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Tamanho");
        return;
    }
    made.push_back(Header(der::kSequence, contents));
    pieces.push_back(View{made.back().data(), (DWORD)made.back().size()});
    pieces.insert(pieces.end(), body.begin(), body.end());
    Ok(status, __LINE__, kWhere);
}

void SignedData::BodyPieces(StatusHolder* status, std::vector<View>& body, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodeBuffer";
    StatusHolder inner;
    // A piece made here points into its own vector's heap block, which
    // stays where it is when `made` grows.
    auto own = [&](Bytes b) {
        made.push_back(std::move(b));
        body.push_back(View{made.back().data(), (DWORD)made.back().size()});
    };
    auto at = [&](const Utils::ByteArray& b) { body.push_back(View{b.Data(), b.Length()}); };
    // version: as decoded while unchanged.
    if (!versionElement_.IsEmpty() && versionElement_.Length() == 3 && versionElement_.Data()[2] == version) {
        at(versionElement_);
    } else {
        der::Writer v;
        v.Uint(version);
        own(v.Take());
    }
    // digestAlgorithms: the decoded SET while nothing was added, else its
    // elements in order and the added ones after them.
    if (!digestSetElement_.IsEmpty() && digestAlgorithmElements_.size() == decodedDigestAlgs_) {
        at(digestSetElement_);
    } else {
        Bytes set;
        for (const auto& e : digestAlgorithmElements_) Append(set, e);
        own(Element(der::kSet, set));
    }
    // encapContentInfo
    const Utils::ByteArray& decodedContent = keptContent_.IsEmpty() ? content : keptContent_;
    if (!encapElement_.IsEmpty() && !contentChanged_) {
        at(encapElement_);
    } else if (!encapHead_.IsEmpty() && !contentChanged_ && decodedContent.Data() == decodedContentData_ &&
               decodedContent.Length() == decodedContentLength_) {
        at(encapHead_);
        at(decodedContent);
    } else {
        DerObjectIdentifier oid(contentType.CStr());
        Utils::ByteArray oidBytes;
        oid.Encode(&inner, oidBytes);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // SEQUENCE { type, [0] { OCTET STRING content } }, the content
        // written in place.
        Bytes octetsHeader, explicitHeader;
        size_t encapLength = oidBytes.Length();
        if (!detached) {
            octetsHeader = Header(der::kOctetString, content.Length());
            explicitHeader = Header(0xA0, octetsHeader.size() + content.Length());
            encapLength += explicitHeader.size() + octetsHeader.size() + content.Length();
        }
        own(Header(der::kSequence, encapLength));
        {
            Bytes b;
            Append(b, oidBytes);
            own(std::move(b));
        }
        if (!detached) {
            own(std::move(explicitHeader));
            own(std::move(octetsHeader));
            at(content);
        }
    }
    // certificates [0], crls [1]
    auto appendSet = [&](bool present, const Utils::ByteArray& decoded, size_t decodedCount,
                         const std::vector<Utils::ByteArray>& items, uint8_t tag) {
        if (!present) return;
        if (!decoded.IsEmpty() && items.size() == decodedCount) {
            at(decoded);
            return;
        }
        Bytes set;
        for (const auto& e : items) Append(set, e);
        own(Element(tag, set));
    };
    appendSet(certsPresent_, certsElement_, decodedCerts_, certificates_, 0xA0);
    appendSet(crlsPresent_, crlsElement_, decodedCrls_, crls_, 0xA1);
    // signerInfos: each record writes itself (earlier ones unchanged).
    Bytes signers;
    for (SignerInfo* s : signerInfos_) {
        Utils::ByteArray b;
        s->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(signers, b);
    }
    own(Element(der::kSet, signers));
    Ok(status, __LINE__, kWhere);
}

void SignedData::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "SignedData::DecodeBuffer";
    Clear();
    DepthGuard depth;
    if (depth.Exceeded()) return Fail(status, __LINE__, kWhere, "Profundidade");
    // The elements are read in place; only what is kept is copied.
    std::vector<View> parts;
    if (!SplitViews(data, length, der::kSequence, parts)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    if (parts.size() < 4) return Fail(status, __LINE__, kWhere, "Elementos");
    auto refuse = [&](int line, const char* what) {
        Clear();
        Fail(status, line, kWhere, what);
    };
    // version: an INTEGER of one byte.
    const View& v = parts[0];
    if (v.length != 3 || v.data[0] != der::kInteger || v.data[1] != 1) return refuse(__LINE__, "Versão");
    version = v.data[2];
    versionElement_ = v.Copy();

    StatusHolder inner;
    std::vector<Utils::ByteArray> algs;
    if (!Split(parts[1].data, parts[1].length, der::kSet, algs)) return refuse(__LINE__, "digestAlgorithms");
    for (const auto& e : algs) {
        auto a = std::make_unique<AlgorithmIdentifier>();
        a->Decode(&inner, e);
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
            return;
        }
        digestAlgorithms_.Add(a.release());
        digestAlgorithmElements_.push_back(e);
    }
    digestSetElement_ = parts[1].Copy();
    decodedDigestAlgs_ = algs.size();

    // encapContentInfo: the eContent is read as an OCTET STRING whatever
    // its type; a content of another form is refused, since a signer added
    // here would hash something else than what the earlier signers signed.
    std::vector<View> encap;
    if (!SplitViews(parts[2].data, parts[2].length, der::kSequence, encap) || encap.empty() || encap.size() > 2 ||
        encap[0].data[0] != der::kOid)
        return refuse(__LINE__, "encapContentInfo");
    DerObjectIdentifier type;
    type.Decode(&inner, encap[0].data, encap[0].length);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    contentType = type.text;
    if (encap.size() == 2) {
        std::vector<View> inside;
        if (!SplitViews(encap[1].data, encap[1].length, 0xA0, inside) || inside.size() != 1 ||
            inside[0].data[0] != der::kOctetString)
            return refuse(__LINE__, "eContent");
        // The OCTET STRING's value is copied once, straight from the
        // message (the platform's decoder reads the same element and would
        // hand back a copy to be copied again); anything else goes through
        // the decoder, which refuses it.
        der::Reader octetsReader(inside[0].data, inside[0].length);
        der::Reader::Element octetsElement;
        if (octetsReader.Next(octetsElement) && octetsReader.empty() && octetsElement.tag == der::kOctetString) {
            const BYTE* value = octetsElement.contents.data();
            const DWORD valueLength = (DWORD)octetsElement.contents.size();
            if (takeFrom_ && valueLength >= kKeepHeadFrom) {
                // Taken from the block once everything else is read.
                content.Clear();
                takenData_ = value;
                takenLength_ = valueLength;
            } else {
                content.Set(valueLength, value);
            }
        } else {
            DerOctetString octets;
            octets.Decode(&inner, inside[0].data, inside[0].length);
            if (!StatusInfo::IsOk(inner)) {
                Clear();
                StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
                return;
            }
            content = std::move(octets.value);
        }
        detached = false;
    } else {
        content.Clear();
        detached = true;
    }
    // A large content is the tail of the element: the head alone is kept.
    const BYTE* contentData = takenData_ ? takenData_ : content.Data();
    const DWORD contentLength = takenData_ ? takenLength_ : content.Length();
    const BYTE* tail = parts[2].data + (parts[2].length - contentLength);
    if (contentLength >= kKeepHeadFrom && contentLength < parts[2].length &&
        (tail == contentData || std::memcmp(tail, contentData, contentLength) == 0)) {
        encapHead_ = Utils::ByteArray(parts[2].data, parts[2].length - contentLength);
        decodedContentData_ = content.Data();  // set again once a taken content is in place
        decodedContentLength_ = contentLength;
    } else {
        encapElement_ = parts[2].Copy();
    }

    size_t i = 3;
    auto readSet = [&](uint8_t tag, std::vector<Utils::ByteArray>& out, Utils::ByteArray& element, size_t& count,
                       bool& present) {
        if (i < parts.size() && parts[i].data[0] == tag) {
            if (!Split(parts[i].data, parts[i].length, tag, out)) return false;
            for (const auto& e : out)
                if (e.Data()[0] != der::kSequence) return false;  // other certificate choices are not kept
            element = parts[i].Copy();
            count = out.size();
            present = true;
            ++i;
        }
        return true;
    };
    if (!readSet(0xA0, certificates_, certsElement_, decodedCerts_, certsPresent_)) return refuse(__LINE__, "[0]");
    if (!readSet(0xA1, crls_, crlsElement_, decodedCrls_, crlsPresent_)) return refuse(__LINE__, "[1]");
    // signerInfos, the last element.
    if (i + 1 != parts.size() || parts[i].data[0] != der::kSet) return refuse(__LINE__, "signerInfos");
    std::vector<Utils::ByteArray> signers;
    if (!Split(parts[i].data, parts[i].length, der::kSet, signers)) return refuse(__LINE__, "signerInfos");
    for (const auto& e : signers) {
        auto s = std::make_unique<SignerInfo>();
        s->Decode(&inner, e);
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
            return;
        }
        signerInfos_.Add(s.release());
    }
    if (takenData_) {
        // Every element kept is copied by now, so the block's other bytes
        // may be overwritten: the content moves to its start.
        BYTE* start = takeFrom_->Data();
        std::memmove(start, takenData_, takenLength_);
        takeFrom_->Resize(takenLength_);
        content = std::move(*takeFrom_);
        if (!encapHead_.IsEmpty()) decodedContentData_ = content.Data();
        takenData_ = nullptr;
    }
    Ok(status, __LINE__, kWhere);
}

void SignedData::DecodeTaking(StatusHolder* status, const BYTE* data, DWORD length, Utils::ByteArray& block) {
    const BYTE* start = block.Data();
    const bool inside = start && data >= start && length <= block.Length() &&
                        (size_t)(data - start) <= block.Length() - length;
    takeFrom_ = inside ? &block : nullptr;
    takenData_ = nullptr;
    Decode(status, data, length);
    takeFrom_ = nullptr;
    takenData_ = nullptr;
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer) {
    static const char* kWhere = "SignedData::AddSignerInfo";
    StatusHolder inner;
    auto record = std::make_unique<SignerInfo>();
    Utils::ByteArray digest;
    record->Generate(&inner, signer, content, contentType, &digest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    AppendGenerated(status, std::move(record), signer, kWhere);
    if (!StatusInfo::IsOk(*status)) return;
    generatedDigest_ = std::move(digest);
    generatedDigestOid_ = signer.GetHashAlgorithm();
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentDigest,
                               const char* digestOid) {
    static const char* kWhere = "SignedData::AddSignerInfo";
    if (!digestOid) return Fail(status, __LINE__, kWhere, "Algoritmo");
    // The decoded content is still written back: it moves aside.
    if (!encapHead_.IsEmpty() && keptContent_.IsEmpty() && content.Data() == decodedContentData_)
        keptContent_ = std::move(content);
    content.Clear();
    if (signer.GetHashAlgorithm().Str() != digestOid) signer.SetHashAlgorithm(digestOid);
    // A digest that is not of its algorithm's length would make a signer
    // that no verifier accepts: refused before anything is signed.
    const ALG_ID algId = Utils::Algorithms::GetAlgIdFromOid(digestOid);
    if (Utils::Algorithms::GetDigestLength(algId) != contentDigest.Length()) {
        StatusInfo::Create(status, Utils::kHashValueSetFailed, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    auto record = std::make_unique<SignerInfo>();
    record->Generate(&inner, signer, contentDigest, algId, contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    AppendGenerated(status, std::move(record), signer, kWhere);
}

void SignedData::AppendGenerated(StatusHolder* status, std::unique_ptr<SignerInfo> record, CmsSigner& signer,
                                 const char* where) {
    // Everything is checked before anything is appended.
    std::vector<Utils::ByteArray> certs;
    for (PCCERT_CONTEXT c : signer.GetCertificateContexts()) {
        if (!c) continue;
        Utils::ByteArray enc(c->pbCertEncoded, c->cbCertEncoded);
        if (!OneElement(enc)) return Fail(status, __LINE__, where, "Certificado");
        certs.push_back(enc);
    }
    signerInfos_.Add(record.release());
    AddDigestAlgorithm(signer.GetHashAlgorithm().CStr());
    for (auto& c : certs) certificates_.push_back(c);
    if (!certs.empty()) certsPresent_ = true;
    Ok(status, __LINE__, where);
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentBytes) {
    SetContent(contentBytes, detached);
    StatusHolder inner;
    AddSignerInfo(&inner, signer);
    if (StatusInfo::WrapIfFailed(status, &inner, "SignedData::AddSignerInfo")) return;
    Ok(status, __LINE__, "SignedData::AddSignerInfo");
}

// Structure types of containers: SEQUENCE OF ANY, ContentInfo, OCSPResponse.
#include "codec/TypeSupport.h"

namespace codec::types {

// ---------------------------------------------------------------------------
// Containers: SEQUENCE OF ANY, ContentInfo, OCSPResponse.

void DecodeSequenceOfAny(const uint8_t* p, size_t n, Arena& a) {
    auto* seq = a.New<CRYPT_SEQUENCE_OF_ANY>();
    Reader c = Top(p, n, der::kSequence);
    // CountElements walks a copy, so c still stands at the first element. The loop then reads
    // exactly count elements and leaves nothing over.
    size_t count = CountElements(c);
    seq->cValue = (DWORD)count;
    seq->rgValue = a.Array<CRYPT_DER_BLOB>(count);
    for (size_t i = 0; i < count; ++i) CopyWhole(a, seq->rgValue[i], NextElement(c));
}

void EncodeSequenceOfAny(const void* pv, Writer& w) {
    const auto& seq = Info<CRYPT_SEQUENCE_OF_ANY>(pv);
    CheckArray(seq.cValue, seq.rgValue);
    w.Begin(der::kSequence);
    // Each blob must already be one complete encoded element; an empty one fails in WriteElement.
    for (DWORD i = 0; i < seq.cValue; ++i) WriteElement(w, seq.rgValue[i].pbData, seq.rgValue[i].cbData);
    w.End();
}

void DecodeContentInfo(const uint8_t* p, size_t n, Arena& a) {
    auto* ci = a.New<CRYPT_CONTENT_INFO>();
    Reader c = Top(p, n, der::kSequence);
    ci->pszObjId = OidText(a, Expect(c, der::kOid));
    // The content is optional; an OID alone is a valid ContentInfo.
    if (!c.empty()) {
        Reader wrap = ExpectContents(c, kCons0);
        // The [0] wrapper is explicit and holds exactly one element, which is kept with its own
        // header so that the encoder can write it back unchanged.
        Element content = NextElement(wrap);
        ExpectEnd(wrap);
        CopyWhole(a, ci->Content, content);
    }
    ExpectEnd(c);
}

void EncodeContentInfo(const void* pv, Writer& w) {
    const auto& ci = Info<CRYPT_CONTENT_INFO>(pv);
    CheckBlob(ci.Content);
    w.Begin(der::kSequence);
    WriteOid(w, ci.pszObjId);
    // An empty blob means no content, so the [0] wrapper is left out altogether instead of being
    // written empty.
    if (ci.Content.cbData) {
        w.Begin(kCons0);
        WriteElement(w, ci.Content.pbData, ci.Content.cbData);
        w.End();
    }
    w.End();
}

void DecodeOcspResponse(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<OCSP_RESPONSE_INFO>();
    Reader c = Top(p, n, der::kSequence);
    int32_t status = IntegerToInt32(ExpectContents(c, der::kEnumerated));
    // dwStatus is unsigned, so a status of -1 would otherwise turn into 4294967295.
    if (status < 0) Fail(CRYPT_E_ASN1_CORRUPT);
    info->dwStatus = (DWORD)status;
    if (!c.empty()) {
        Reader wrap = ExpectContents(c, kCons0);
        // Inside [0] is a SEQUENCE of an OID and an OCTET STRING. Value gets only the string's
        // contents, unlike the content of a ContentInfo, which keeps its header.
        Reader bytes = ExpectContents(wrap, der::kSequence);
        ExpectEnd(wrap);
        info->pszObjId = OidText(a, Expect(bytes, der::kOid));
        CopyContents(a, info->Value, ExpectContents(bytes, der::kOctetString));
        ExpectEnd(bytes);
    }
    ExpectEnd(c);
}

void EncodeOcspResponse(const void* pv, Writer& w) {
    const auto& info = Info<OCSP_RESPONSE_INFO>(pv);
    // Larger values would turn negative in the cast to int32_t, and the decoder refuses negative
    // statuses.
    if (info.dwStatus > INT32_MAX) Fail(E_INVALIDARG);
    CheckBlob(info.Value);
    w.Begin(der::kSequence);
    WriteInt32(w, (int32_t)info.dwStatus, der::kEnumerated);
    // The OID pointer decides whether the response part is written; Value alone does not bring it
    // in.
    if (info.pszObjId) {
        w.Begin(kCons0);
        w.Begin(der::kSequence);
        WriteOid(w, info.pszObjId);
        w.Add(der::kOctetString, info.Value.pbData, info.Value.cbData);
        w.End();
        w.End();
    }
    w.End();
}

}  // namespace codec::types

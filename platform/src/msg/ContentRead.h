// The readers that the decoders of a message's structures share: an object
// identifier, an AlgorithmIdentifier and a small INTEGER, each with its
// element kept when asked; the content types' identifiers; the enveloped
// data's decoder. Internal to the message code.
#pragma once

#include <cstdint>
#include <string>

#include "msg/SignedData.h"
#include "platform/der.h"
#include "platform/dervalues.h"

namespace platform::msg {

const char* const kSignedDataOid = "1.2.840.113549.1.7.2";
const char* const kDataOid = "1.2.840.113549.1.7.1";

inline bool ReadIdentifier(der::Reader& r, std::string& text, Bytes* element = nullptr) {
    der::Reader::Element e;
    if (!r.ReadElement(der::kOid, e)) return false;
    if (der::OidToText(e.contents.data(), e.contents.size(), text) != der::Error::None) return false;
    if (element) *element = e.bytes();
    return true;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
inline bool ReadAlgorithm(der::Reader& r, std::string& oid, Bytes& params, Bytes* element = nullptr) {
    der::Reader::Element e;
    if (!r.ReadElement(der::kSequence, e)) return false;
    der::Reader c = e.contents;
    if (!ReadIdentifier(c, oid)) return false;
    params.clear();
    if (!c.empty()) {
        der::Reader::Element p;
        if (!c.Next(p)) return false;
        params = p.bytes();
    }
    if (!c.empty()) return false;
    if (element) *element = e.bytes();
    return true;
}

inline bool ReadSmallUint(der::Reader& r, uint32_t& v, Bytes* element = nullptr) {
    der::Reader save = r;
    der::Reader::Element e;
    if (!r.ReadElement(der::kInteger, e)) return false;
    der::Reader again = save;
    uint64_t big = 0;
    if (!again.ReadUint64(big) || big > 0xFFFFFFFFu) {
        r = save;
        return false;
    }
    v = (uint32_t)big;
    if (element) *element = e.bytes();
    return true;
}

// EnvelopedData: version, [0] originatorInfo OPTIONAL, recipientInfos SET,
// encryptedContentInfo, [1] unprotectedAttrs OPTIONAL. Every recipient is
// counted; a key-transport recipient keeps its identifier (issuer and serial
// number, or [0] subject key identifier) and its key-encryption algorithm.
bool ParseEnvelopedData(der::Reader ed, MessageState& m);

}  // namespace platform::msg

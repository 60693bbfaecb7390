// TSTInfo (RFC 3161), the content of a time-stamp token, and its parts: the
// message imprint and the accuracy.
#pragma once

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "utils/ByteArray.h"
#include "utils/DateTime.h"
#include "utils/Encodable.h"
#include "utils/Vector.h"

// MessageImprint ::= SEQUENCE { hashAlgorithm, hashedMessage OCTET STRING }.
class MessageImprint : public Utils::Encodable {
public:
    MessageImprint();
    ~MessageImprint() override;

    // Lays out hashAlgorithm and hashedMessage when the sequence has no
    // elements yet, then encodes the sequence.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    DerSequence sequence;
    AlgorithmIdentifier hashAlgorithm;  // written with NULL parameters
    DerOctetString hashedMessage;
};

// TSTInfo (RFC 3161): version, policy, messageImprint, serialNumber and
// genTime decoded; accuracy, ordering, nonce, tsa and extensions kept as
// their DER in order. Re-encodes as it was received.
class TimeStampTokenInfo : public Utils::Encodable {
public:
    TimeStampTokenInfo();
    ~TimeStampTokenInfo() override;

    // -1 when nothing was decoded.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    bool IsDecoded() const { return decoded_; }
    // The element of the remaining ones whose identifier octet is `tag`
    // (0x30 accuracy, 0x01 ordering, 0x02 nonce, 0xA0 tsa, 0xA1
    // extensions); null when absent.
    const Utils::ByteArray* FindRemaining(BYTE tag) const;

    DerSequence sequence;
    DerInteger version;
    DerObjectIdentifier policy;
    MessageImprint messageImprint;
    DerInteger serialNumber;
    Utils::DateTime genTime;
    // genTime was written as GeneralizedTime (RFC 3161), not as UTCTime.
    bool genTimeGeneralized = false;
    Utils::GenericVector<Utils::ByteArray> remaining;

private:
    bool decoded_ = false;
};

// Accuracy ::= SEQUENCE { seconds INTEGER OPTIONAL, millis [0] INTEGER
// OPTIONAL, micros [1] INTEGER OPTIONAL }, read from its DER.
struct TimeStampAccuracy {
    uint32_t seconds = 0;
    uint32_t millis = 0;
    uint32_t micros = 0;
    // -1 when the bytes are no Accuracy (wrong tag, a value out of range,
    // fields out of order).
    void Decode(StatusHolder* status, const Utils::ByteArray& der);
};

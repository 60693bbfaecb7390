/*
 * Turns the DER of the policy list into objects by nesting: LPA opens the outer sequence and has
 * each policy decoded by a PolicyInfoV2, which in turn fills a SigningPeriod and an
 * OtherHashAlgAndValue. The decoders share one pattern: open the sequence, check the smallest
 * element count, read by index, return at the first failure. OK is set as the last step, so check
 * the status before using the fields.
 */
#include "policy/Lpa.h"

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerSequence.h"

using Utils::OK;

namespace {

// Decodes the bytes as a SEQUENCE; false (status set) on failure.
bool DecodeSequence(StatusHolder* status, DerSequence& sequence, const BYTE* data, DWORD length, const char* where) {
    StatusHolder inner;
    sequence.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return false;
    return true;
}

// Decodes element index into target, whose class fixes the type expected there. On false the
// status is already set, so callers just return.
bool GetElement(StatusHolder* status, const DerSequence& sequence, uint32_t index, Utils::Encodable* target,
                const char* where) {
    StatusHolder inner;
    sequence.GetObject(&inner, index, target);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return false;
    return true;
}

// Reports success but leaves the buffer and length untouched, so a caller must not take a size
// from the length afterwards.
void NothingToEncode(StatusHolder* status, const char* where) { StatusInfo::Create(status, OK, __LINE__, where); }

}  // namespace

// ---- OtherHashAlgAndValue ----

void OtherHashAlgAndValue::EncodeBuffer(StatusHolder* status, BYTE*, DWORD*) {
    NothingToEncode(status, "OtherHashAlgAndValue::EncodeBuffer");
}

void OtherHashAlgAndValue::Clear() {
    hashAlgorithm.Clear();
    hashValue.Clear();
}

void OtherHashAlgAndValue::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "OtherHashAlgAndValue::DecodeBuffer";
    DerSequence sequence;
    if (!DecodeSequence(status, sequence, data, length, kWhere)) return;
    if (sequence.Count() < 2) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere);
        return;
    }
    // Both elements go into locals first, so a failure on the second leaves hashAlgorithm and
    // hashValue as they were.
    AlgorithmIdentifier algorithm;
    if (!GetElement(status, sequence, 0, &algorithm, kWhere)) return;
    DerOctetString value;
    if (!GetElement(status, sequence, 1, &value, kWhere)) return;
    hashAlgorithm = algorithm.GetAlgorithm();
    hashValue = value.value;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// ---- SigningPeriod ----

void SigningPeriod::EncodeBuffer(StatusHolder* status, BYTE*, DWORD*) {
    NothingToEncode(status, "SigningPeriod::EncodeBuffer");
}

void SigningPeriod::Clear() {
    notBefore.Clear();
    notAfter.Clear();
}

void SigningPeriod::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "SigningPeriod::DecodeBuffer";
    DerSequence sequence;
    if (!DecodeSequence(status, sequence, data, length, kWhere)) return;
    if (sequence.Count() < 1) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere);
        return;
    }
    if (!GetElement(status, sequence, 0, &notBefore, kWhere)) return;
    // An absent notAfter is not written: it keeps its earlier value, which is 0 (no end) only in a
    // fresh or cleared object.
    if (sequence.Count() >= 2 && !GetElement(status, sequence, 1, &notAfter, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// ---- PolicyInfoV2 ----

void PolicyInfoV2::EncodeBuffer(StatusHolder* status, BYTE*, DWORD*) {
    NothingToEncode(status, "PolicyInfoV2::EncodeBuffer");
}

void PolicyInfoV2::Clear() {
    signingPeriod.Clear();
    revocationDate.Clear();
    policyOID.Clear();
    policyURI.Clear();
    policyDigest.Clear();
}

void PolicyInfoV2::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "PolicyInfoV2::DecodeBuffer";
    DerSequence sequence;
    if (!DecodeSequence(status, sequence, data, length, kWhere)) return;
    uint32_t count = sequence.Count();
    if (count < 4) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere);
        return;
    }
    // The count alone tells whether the revocation date is there. With four elements the period,
    // identifier, URI and digest sit at 0, 1, 2 and 3; with five the date takes index 1 and the
    // digest moves to 4.
    uint32_t next = 0;
    if (!GetElement(status, sequence, next++, &signingPeriod, kWhere)) return;
    if (count > 4 && !GetElement(status, sequence, next++, &revocationDate, kWhere)) return;
    DerObjectIdentifier oid;
    if (!GetElement(status, sequence, next++, &oid, kWhere)) return;
    DerAnyString<CERT_RDN_IA5_STRING> uri;
    if (!GetElement(status, sequence, next++, &uri, kWhere)) return;
    if (!GetElement(status, sequence, next++, &policyDigest, kWhere)) return;
    policyOID = oid.text;
    policyURI = uri.GetText();
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// ---- LPA ----

void LPA::EncodeBuffer(StatusHolder* status, BYTE*, DWORD*) { NothingToEncode(status, "LPA::EncodeBuffer"); }

// Destroys the entries themselves, so a PolicyRule::listEntry that points to one must not be used
// afterwards.
void LPA::Clear() {
    entries.DestroyAll();
    nextUpdate.Clear();
}

void LPA::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "LPA::DecodeBuffer";
    DerSequence sequence;
    if (!DecodeSequence(status, sequence, data, length, kWhere)) return;
    uint32_t count = sequence.Count();
    if (count < 2) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere);
        return;
    }
    // With two elements the policies are at 0 and the next update at 1; a leading version shifts
    // them to 1 and 2.
    uint32_t next = 0;
    if (count >= 3) {
        DerInteger version;
        if (!GetElement(status, sequence, next++, &version, kWhere)) return;
    }
    DerSequence policies;
    if (!GetElement(status, sequence, next++, &policies, kWhere)) return;
    // List order is kept because LpaCades::AddRule links to the first match. An empty list is
    // accepted, and entries added before a failing one stay in the vector.
    for (uint32_t i = 0; i < policies.Count(); ++i) {
        auto entry = std::make_unique<PolicyInfoV2>();
        if (!GetElement(status, policies, i, entry.get(), kWhere)) return;
        entries.Add(std::move(entry));
    }
    if (!GetElement(status, sequence, next, &nextUpdate, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// The ICP-Brasil list of signature policies (LPA) and its parts, decoded
// from DER. These classes only decode: encoding succeeds and writes nothing.
#pragma once

#include "utils/DateTime.h"
#include "utils/Encodable.h"
#include "utils/Vector.h"

// OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING }
class OtherHashAlgAndValue : public Utils::Encodable {
public:
    OtherHashAlgAndValue() : Encodable((uintptr_t)0) {}
    ~OtherHashAlgAndValue() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Fewer than two elements: -1.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    Utils::SmallString hashAlgorithm;  // OID text
    Utils::ByteArray hashValue;
};

// SigningPeriod ::= SEQUENCE { notBefore GeneralizedTime, notAfter GeneralizedTime OPTIONAL }
class SigningPeriod : public Utils::Encodable {
public:
    SigningPeriod() : Encodable((uintptr_t)0) {}
    ~SigningPeriod() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // No element: -1.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    Utils::DateTime notBefore;
    Utils::DateTime notAfter;  // 0 when absent: the period has no end
};

// PolicyInfo ::= SEQUENCE { signingPeriod, revocationDate GeneralizedTime OPTIONAL,
//                           policyOID, policyURI IA5String, policyDigest }
class PolicyInfoV2 : public Utils::Encodable {
public:
    PolicyInfoV2() : Encodable((uintptr_t)0) {}
    ~PolicyInfoV2() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Fewer than four elements: -1.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    SigningPeriod signingPeriod;
    Utils::DateTime revocationDate;  // 0 when absent
    Utils::SmallString policyOID;
    Utils::SmallString policyURI;
    OtherHashAlgAndValue policyDigest;
};

// LPA ::= SEQUENCE { version INTEGER OPTIONAL, policyInfos SEQUENCE OF PolicyInfo,
//                    nextUpdate GeneralizedTime }
class LPA : public Utils::Encodable {
public:
    LPA() : Encodable((uintptr_t)0) {}
    ~LPA() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Fewer than two elements: -1. With three or more the first must be an
    // INTEGER (its value is not kept).
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    const Utils::GenericVector<PolicyInfoV2>& GetEntries() const { return entries; }
    const Utils::DateTime& GetNextUpdate() const { return nextUpdate; }

protected:
    Utils::GenericVector<PolicyInfoV2> entries;
    Utils::DateTime nextUpdate;
};

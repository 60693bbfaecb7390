// The CAdES signature-policy identifier attribute: its encoding, and the
// rule of the signature policy that holds an ICP-Brasil signer.
#include "cms/attributes/SignaturePolicyAttribute.h"

#include <string_view>

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "utils/ResultCodes.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"

using namespace CmsAttributeCodes;
using Utils::OK;

namespace {
// A signer's signature algorithm as the rules name it. CMS lets an RSA
// signer write rsaEncryption and leave the hash to its digest algorithm
// (what OpenSSL, Bouncy Castle and the platform write by default); that is
// the same algorithm as the combined identifier the rules list.
const char* RsaSignatureOid(const char* digestOid, const char* signatureOid) {
    // The table turns a digest identifier into the combined identifier: a digest ending in 4.2.1
    // with plain rsaEncryption becomes the signature algorithm ending in 1.1.11. The strings are
    // static, so a returned table entry stays valid for the whole run.
    static constexpr struct {
        const char* digest;
        const char* combined;
    } kCombined[] = {
        {"1.3.14.3.2.26", "1.2.840.113549.1.1.5"},
        {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
        {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"},
        {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
    };
    // The null tests come first because building a string_view from a null pointer is undefined. A
    // signature identifier other than plain rsaEncryption goes back unchanged, as does a null one.
    if (!digestOid || !signatureOid || std::string_view(signatureOid) != "1.2.840.113549.1.1.1") return signatureOid;
    for (const auto& c : kCombined)
        if (std::string_view(digestOid) == c.digest) return c.combined;
    // rsaEncryption with a digest outside the table stays as it is, which leaves the decision to
    // the rule's list of pairs. The pointer is the caller's own, so it lives no longer than the
    // caller's record.
    return signatureOid;
}
}  // namespace

// The zero stands where SigningTimeAttribute passes a platform structure type: EncodeBuffer below
// builds the DER from objects and does not go through EncodeObject. The cast makes it an integer,
// since a bare 0 could also convert to a pointer.
SignaturePolicyAttribute::SignaturePolicyAttribute() : CmsAttribute(CmsOids::kSignaturePolicy, (uintptr_t)0) {}

// DecodeBuffer calls this before it reads, so a failed decode leaves four empty fields and not the
// values of an earlier attribute.
void SignaturePolicyAttribute::Clear() {
    policyOid_.Clear();
    hashAlgorithm_.Clear();
    hashValue_.Clear();
    uri_.Clear();
}

// The tree is built from the inside out: an outer sequence of the policy identifier, a sequence of
// hash algorithm and hash value, and a list holding one qualifier. Each sequence is filled before
// its parent receives it, and all the objects live until outer.EncodeBuffer returns; keep both
// properties when adding an element.
void SignaturePolicyAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kPlace = "SignaturePolicyAttribute::EncodeBuffer";
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kPlace);
        return;
    }
    DerObjectIdentifier policyOid(policyOid_.CStr());
    AlgorithmIdentifier algorithm(hashAlgorithm_.CStr(), false);  // no parameters
    DerOctetString hashValue(hashValue_);
    DerSequence policyHash;
    policyHash.AddObject(&algorithm);
    policyHash.AddObject(&hashValue);
    DerObjectIdentifier qualifierOid(CmsOids::kSpUriQualifier);
    // DecodeBuffer reads the URI back through the same DerAnyString<7>, so the two places must
    // change together.
    DerAnyString<7> uri(uri_.CStr());
    DerSequence qualifier;
    qualifier.AddObject(&qualifierOid);
    qualifier.AddObject(&uri);
    DerSequence qualifiers;
    qualifiers.AddObject(&qualifier);
    DerSequence outer;
    outer.AddObject(&policyOid);
    outer.AddObject(&policyHash);
    outer.AddObject(&qualifiers);
    StatusHolder inner;
    outer.EncodeBuffer(&inner, buffer, length);
    // WrapIfFailed passes a failure in inner on to the caller's status under this place and
    // returns true; on success it returns false and the method sets its own OK.
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

// Values are read into locals and copied to the fields at the very end, so the object is either
// fully decoded or left cleared. Elements after the third, and qualifiers after the first, are not
// read.
void SignaturePolicyAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kPlace = "SignaturePolicyAttribute::DecodeBuffer";
    Clear();
    StatusHolder inner;
    DerSequence outer;
    outer.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    DerObjectIdentifier policyOid;
    outer.GetObject(&inner, 0, &policyOid);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    DerSequence policyHash;
    outer.GetObject(&inner, 1, &policyHash);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;

    Utils::SmallString uri;
    // The qualifiers are optional: an attribute of two elements decodes with an empty URI.
    // EncodeBuffer writes three elements, so decoding and encoding such an attribute does not give
    // back the same bytes.
    if (outer.Count() >= 3) {
        DerSequence qualifiers;
        outer.GetObject(&inner, 2, &qualifiers);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        DerSequence qualifier;
        qualifiers.GetObject(&inner, 0, &qualifier);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        DerObjectIdentifier qualifierOid;
        qualifier.GetObject(&inner, 0, &qualifierOid);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        // The second element of a qualifier has a form that depends on this identifier, so it is
        // tested before the text is read.
        if (qualifierOid.text != CmsOids::kSpUriQualifier) {
            StatusInfo::Create(status, kNotSpUriQualifier, __LINE__, kPlace, qualifierOid.text);
            return;
        }
        DerAnyString<7> text;
        qualifier.GetObject(&inner, 1, &text);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        uri = text.GetText();
    }

    AlgorithmIdentifier algorithm;
    policyHash.GetObject(&inner, 0, &algorithm);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    DerOctetString hashValue;
    policyHash.GetObject(&inner, 1, &hashValue);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;

    // Nothing below this point can fail, which is what keeps a half-read attribute out of the
    // fields.
    policyOid_ = policyOid.text;
    hashAlgorithm_ = algorithm.GetAlgorithm();
    hashValue_ = hashValue.value;
    uri_ = uri;
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

// A missing collection is acceptable when the list is empty, so a signer without unsigned
// attributes meets a rule that asks for none. The search stops at the first identifier that is
// absent and reports it.
void SignaturePolicyAttribute::VerifyAttributes(StatusHolder* status, const CmsAttributeCollection* collection,
                                                const std::vector<const char*>& oids) {
    static const char* kPlace = "SignaturePolicyAttribute::VerifyAttributes";
    if (!collection) {
        if (!oids.empty()) {
            StatusInfo::Create(status, kNoAttributeCollection, __LINE__, kPlace);
            return;
        }
        StatusInfo::Create(status, OK, __LINE__, kPlace);
        return;
    }
    for (const char* oid : oids) {
        // A null identifier counts as missing and is reported as empty text; testing it first
        // keeps it from reaching Has.
        if (!oid || !collection->Has(oid)) {
            StatusInfo::Create(status, kMandatoryAttributeMissing, __LINE__, kPlace, oid ? oid : "");
            return;
        }
    }
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

// The checks run in a fixed order and the first one that fails decides the status, so a signer
// outside the period and with a short signature reports the period. Statuses carry the place name
// of Verify, the method that gathers the facts.
void SignaturePolicyAttribute::CheckRule(StatusHolder* status, const PolicyRule& rule, const SignerFacts& signer) {
    static const char* kPlace = "SignaturePolicyAttribute::Verify";
    StatusHolder inner;
    VerifyAttributes(&inner, signer.signedAttributes, rule.mandatorySignedAttributes);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    VerifyAttributes(&inner, signer.unsignedAttributes, rule.mandatoryUnsignedAttributes);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    const uint64_t t = signer.referenceTime;
    const uint64_t notAfter = rule.GetNotAfter().GetValue();
    // Both ends belong to the period, and an end of 0 means it has none. With a period of 100 to
    // 200, times 100 and 200 pass and 201 fails; with an end of 0, 201 passes.
    if (t < rule.GetNotBefore().GetValue() || (notAfter != 0 && t > notAfter)) {
        StatusInfo::Create(status, kOutsideSigningPeriod, __LINE__, kPlace, rule.policyOid);
        return;
    }
    const uint64_t revoked = rule.GetRevocationDate().GetValue();
    // Zero means no revocation. With a revocation at 150, a reference time of 150 still passes and
    // 151 fails.
    if (revoked != 0 && revoked < t) {
        StatusInfo::Create(status, kPolicyRevoked, __LINE__, kPlace, rule.policyOid);
        return;
    }
    // The signature identifier must already be in the combined form the rules list. Verify
    // converts it beforehand; another caller of CheckRule has to do the same, as no conversion
    // happens here.
    if (!rule.IsAllowedAlgorithmPair(signer.digestOid, signer.signatureOid)) {
        StatusInfo::Create(status, kAlgorithmPairNotAllowed, __LINE__, kPlace, rule.policyOid);
        return;
    }
    // The length is in bytes and the minimum in bits: 256 bytes give 2048 and meet a minimum of
    // 2048, 255 give 2040 and do not. Widening before the multiplication avoids a 32-bit wrap, and
    // a negative minimum counts as 0 because the unsigned cast would turn it into a huge one.
    if ((uint64_t)signer.signatureLength * 8 < (uint64_t)(rule.minimumKeyLength < 0 ? 0 : rule.minimumKeyLength)) {
        StatusInfo::Create(status, kSignatureTooShort, __LINE__, kPlace, rule.policyOid);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

void SignaturePolicyAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    static const char* kPlace = "SignaturePolicyAttribute::Verify";
    X509Certificate certificate;
    // SignerCertificate has already set the status when it returns false, so there is nothing to
    // add here.
    if (!SignerCertificate(status, verifier, certificate, kPlace)) return;
    StatusHolder inner;

    // Only A1..A4 signers are held to the policy. The type comes from the
    // certificate policies alone: holder fields that break their rules, or a
    // missing alternative name, do not take a typed signer out of its rule.
    std::unique_ptr<AtributosDoCertificado> icp;
    // The decision rests on the object and not on the status: a null icp gives an empty type,
    // which ends below with OK. The type is a view into icp, so icp must outlive it.
    AtributosDoCertificado::GetInstance(&inner, certificate, &icp);
    const std::string_view type = icp ? icp->type.View() : std::string_view();
    if (type != "A1" && type != "A2" && type != "A3" && type != "A4") {
        StatusInfo::Create(status, OK, __LINE__, kPlace);
        return;
    }

    const PolicyRule* rule = nullptr;
    verifier->GetSignaturePolicy(&inner, &rule);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    // The lookup can succeed without yielding a rule; that is a failure of its own, reported with
    // the policy identifier this attribute holds.
    if (!rule) {
        StatusInfo::Create(status, Utils::kPolicyNotFound, __LINE__, kPlace, policyOid_);
        return;
    }

    CmsSignerInfo* signer = verifier->GetSignerInfo();
    const CMSG_CMS_SIGNER_INFO* record = signer ? signer->GetRecord() : nullptr;
    if (!record) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kPlace, "Assinante indisponivel");
        return;
    }
    // The facts hold borrowed pointers into the signer and its record, so they are used within
    // this call and not kept.
    SignerFacts facts;
    CmsAttributeCollection* attributes = nullptr;
    signer->GetSignedAttributes(&inner, &attributes);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    facts.signedAttributes = attributes;
    // Back to null, so that a call which succeeds without setting the pointer cannot pass off the
    // signed collection as the unsigned one.
    attributes = nullptr;
    signer->GetUnsignedAttributes(&inner, &attributes);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    facts.unsignedAttributes = attributes;

    Utils::DateTime referenceTime;
    verifier->GetReferenceTime(&inner, referenceTime);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    facts.referenceTime = referenceTime.GetValue();
    facts.digestOid = record->HashAlgorithm.pszObjId;
    // Just the signature identifier is converted; the digest identifier goes to the rule as the
    // record has it.
    facts.signatureOid = RsaSignatureOid(record->HashAlgorithm.pszObjId, record->HashEncryptionAlgorithm.pszObjId);
    facts.signatureLength = record->EncryptedHash.cbData;
    CheckRule(&inner, *rule, facts);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

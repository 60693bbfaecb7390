// The certificate-policies extension: one part object per policy and per
// qualifier, over the decoded platform block.
#include "x509/X509CertificatePolicyExtension.h"

#include <ostream>
#include <string>
#include <vector>

#include "utils/ResultCodes.h"

using Utils::OK;

namespace {

// Builds a tree of policy and qualifier objects over a single decoded block that the extension
// owns. DecodeBuffer fills the block, then adds one object per policy, and each policy's
// constructor adds its own qualifiers. The objects keep raw pointers into the block, so they must
// not outlive it. EncodeBuffer and GetPolicyOids read the block itself, not the collection.
const char* QualifierId(const CERT_POLICY_QUALIFIER_INFO* source) {
    return source && source->pszPolicyQualifierId ? source->pszPolicyQualifierId : "";
}

const char* PolicyId(const CERT_POLICY_INFO* source) {
    return source && source->pszPolicyIdentifier ? source->pszPolicyIdentifier : "";
}

}  // namespace

CertificatePolicyQualifierInfo::CertificatePolicyQualifierInfo(const CERT_POLICY_QUALIFIER_INFO* source)
    : Utils::Identifiable<CertificatePolicyQualifierInfo>(QualifierId(source)), info_(QualifierId(source)),
      source_(source) {
    SetOidInfo(&info_);
}

CertificatePolicyQualifierInfo::~CertificatePolicyQualifierInfo() = default;

void CertificatePolicyQualifierInfo::Print(std::ostream& os) const {
    os << GetOid();
    if (source_) os << '=' << Utils::ByteArray(source_->Qualifier.pbData, source_->Qualifier.cbData).ToHex();
}

CertificatePolicyInfo::CertificatePolicyInfo(const CERT_POLICY_INFO* source)
    : Utils::Identifiable<CertificatePolicyInfo>(PolicyId(source)), info_(PolicyId(source)), source_(source) {
    // The base is constructed before info_, so its link to the member can only be made here, once
    // info_ exists.
    SetOidInfo(&info_);
    if (!source || !source->rgPolicyQualifier) return;
    for (DWORD i = 0; i < source->cPolicyQualifier; ++i)
        Add(new CertificatePolicyQualifierInfo(&source->rgPolicyQualifier[i]));
}

CertificatePolicyInfo::~CertificatePolicyInfo() = default;

void CertificatePolicyInfo::Print(std::ostream& os) const {
    os << GetOid();
    for (const CertificatePolicyQualifierInfo* q : *this) {
        os << ' ';
        q->Print(os);
    }
}

X509CertificatePolicyExtension::X509CertificatePolicyExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_CERT_POLICIES, X509_CERT_POLICIES, source) {}

// Members are destroyed before bases: without this call the block would go first and leave the
// policies in the collection pointing at freed memory.
X509CertificatePolicyExtension::~X509CertificatePolicyExtension() { Clear(); }

void X509CertificatePolicyExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // Clearing first means that a failed decoding leaves the extension empty, not holding the
    // policies of an earlier value.
    Clear();
    StatusHolder inner;
    DecodeBlock(&inner, data, length, decoded_, "X509CertificatePolicyExtension::DecodeBuffer");
    if (StatusInfo::WrapIfFailed(status, &inner, "X509CertificatePolicyExtension::DecodeBuffer")) return;
    const CERT_POLICIES_INFO* info = GetValue();
    for (DWORD i = 0; i < info->cPolicyInfo; ++i) Add(new CertificatePolicyInfo(&info->rgPolicyInfo[i]));
    StatusInfo::Create(status, OK, __LINE__, "X509CertificatePolicyExtension::DecodeBuffer");
}

void X509CertificatePolicyExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // With nothing decoded, a list of zero policies is encoded in place of a null structure.
    CERT_POLICIES_INFO empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509CertificatePolicyExtension::EncodeBuffer");
}

void X509CertificatePolicyExtension::Clear() {
    // The policies go before the block they point into. The qualified name is needed, since a
    // plain Clear() would call this override again without end.
    Utils::Collection<CertificatePolicyInfo>::Clear();
    decoded_.reset();
}

std::vector<std::string> X509CertificatePolicyExtension::GetPolicyOids() const {
    std::vector<std::string> oids;
    const CERT_POLICIES_INFO* info = GetValue();
    if (!info) return oids;
    // Policies A, B, A give three strings here. A null identifier becomes an empty string, as a
    // std::string cannot be built from a null pointer.
    for (DWORD i = 0; i < info->cPolicyInfo; ++i) oids.emplace_back(PolicyId(&info->rgPolicyInfo[i]));
    return oids;
}

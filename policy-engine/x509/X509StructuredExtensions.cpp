// The extensions whose decoded value is wrapped in part objects: subject
// alternative name, CRL distribution points, authority information access
// and certificate policies.
#include <ostream>

#include "utils/ResultCodes.h"
#include "x509/X509AuthorityInfoAccessExtension.h"
#include "x509/X509CertificatePolicyExtension.h"
#include "x509/X509CrlDistributionPointsExtension.h"
#include "x509/X509SubjectAltNameExtension.h"

using Utils::OK;

// ---- Subject alternative name -------------------------------------------------

X509SubjectAltNameExtension::X509SubjectAltNameExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, source) {}
X509SubjectAltNameExtension::~X509SubjectAltNameExtension() = default;

// Decoding is left to names_, which parses the raw bytes itself. The separate inner status lets a
// failure reach the caller wrapped under this method's name, and OK is written only after the
// names have been decoded.
void X509SubjectAltNameExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    StatusHolder inner;
    names_.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "X509SubjectAltNameExtension::DecodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "X509SubjectAltNameExtension::DecodeBuffer");
}

// Encodes from names_, so changes made to the names since the last decode are what gets written.
// Buffer and length pass through untouched, which leaves their meaning to GeneralNames1.
void X509SubjectAltNameExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    StatusHolder inner;
    names_.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "X509SubjectAltNameExtension::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "X509SubjectAltNameExtension::EncodeBuffer");
}

void X509SubjectAltNameExtension::Clear() { names_.Clear(); }

// ---- CRL distribution points --------------------------------------------------

CrlDistributionPoint::CrlDistributionPoint(const CRL_DIST_POINT* source) : source_(source) {
    // FullName is meaningful only under this choice. A point without a name, or one named relative
    // to its issuer, leaves fullName_ as constructed, and so does a null source.
    if (source && source->DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME)
        fullName_.Load(&source->DistPointName.FullName);
}

CrlDistributionPoint::~CrlDistributionPoint() = default;

void CrlDistributionPoint::Print(std::ostream& os) const { fullName_.Print(os); }

X509CrlDistributionPointsExtension::X509CrlDistributionPointsExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS, source) {}

// The body runs before any member or base is destroyed, so the points are gone before the decoded
// block they point into.
X509CrlDistributionPointsExtension::~X509CrlDistributionPointsExtension() { Clear(); }

// Starts from empty, so a failed decode leaves no points from an earlier value behind.
void X509CrlDistributionPointsExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    DecodeBlock(&inner, data, length, decoded_, "X509CrlDistributionPointsExtension::DecodeBuffer");
    if (StatusInfo::WrapIfFailed(status, &inner, "X509CrlDistributionPointsExtension::DecodeBuffer")) return;
    const CRL_DIST_POINTS_INFO* info = GetValue();
    // Each point keeps a pointer into the decoded array instead of a copy, so it must not outlive
    // decoded_. A value with two distribution points adds two objects, in encoded order.
    for (DWORD i = 0; i < info->cDistPoint; ++i) Add(new CrlDistributionPoint(&info->rgDistPoint[i]));
    StatusInfo::Create(status, OK, __LINE__, "X509CrlDistributionPointsExtension::DecodeBuffer");
}

// Encodes the structure from GetValue, not the collection: a point added to or removed from the
// collection by hand does not change the output.
void X509CrlDistributionPointsExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CRL_DIST_POINTS_INFO empty{0, nullptr};
    // With nothing decoded, a structure with a count of 0 is encoded instead of passing null on.
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509CrlDistributionPointsExtension::EncodeBuffer");
}

void X509CrlDistributionPointsExtension::Clear() {
    // The points borrow from the block: they go first.
    DestroyAll();
    decoded_.reset();
}

// ---- Authority information access ---------------------------------------------

namespace {

// Turns a null description or a null method into an empty text, so the constructor can hand the
// result to its base and to info_ without a test of its own.
const char* AccessMethod(const CERT_ACCESS_DESCRIPTION* source) {
    return source && source->pszAccessMethod ? source->pszAccessMethod : "";
}

}  // namespace

// The OID is needed twice, by the identifiable base and by info_, and both take it from the same
// helper. source_ and location_ refer to the caller's structure, which has to stay alive as long
// as this object.
AccessDescription::AccessDescription(const CERT_ACCESS_DESCRIPTION* source)
    : Utils::Identifiable<AccessDescription>(AccessMethod(source)), info_(AccessMethod(source)), source_(source),
      location_(source ? &source->AccessLocation : nullptr) {
    // Passes the address of a member, so it belongs in the body, where info_ is already
    // constructed; the base initializer runs too early for that.
    SetOidInfo(&info_);
}

AccessDescription::~AccessDescription() = default;

void AccessDescription::Print(std::ostream& os) const {
    os << GetOid() << ' ';
    location_.Print(os);
}

X509AuthorityInfoAccessExtension::X509AuthorityInfoAccessExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS, source) {}

X509AuthorityInfoAccessExtension::~X509AuthorityInfoAccessExtension() { Clear(); }

// Same sequence as for the distribution points: clear, decode the block, then wrap each entry in
// place. The entries borrow from decoded_, so the old ones must go before it is refilled.
void X509AuthorityInfoAccessExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    DecodeBlock(&inner, data, length, decoded_, "X509AuthorityInfoAccessExtension::DecodeBuffer");
    if (StatusInfo::WrapIfFailed(status, &inner, "X509AuthorityInfoAccessExtension::DecodeBuffer")) return;
    const CERT_AUTHORITY_INFO_ACCESS* info = GetValue();
    for (DWORD i = 0; i < info->cAccDescr; ++i)
        Utils::Collection<AccessDescription>::Add(new AccessDescription(&info->rgAccDescr[i]));
    StatusInfo::Create(status, OK, __LINE__, "X509AuthorityInfoAccessExtension::DecodeBuffer");
}

void X509AuthorityInfoAccessExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_AUTHORITY_INFO_ACCESS empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509AuthorityInfoAccessExtension::EncodeBuffer");
}

// Hides the collection's own Clear, hence the qualified call: an unqualified one would call this
// method again without end. The descriptions go before the block they point into.
void X509AuthorityInfoAccessExtension::Clear() {
    Utils::Collection<AccessDescription>::Clear();
    decoded_.reset();
}

// ---- Certificate policies -----------------------------------------------------

namespace {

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

// The qualifier's value is printed as the hexadecimal form of its bytes, without interpreting them
// by qualifier type. Without a source only the OID appears.
void CertificatePolicyQualifierInfo::Print(std::ostream& os) const {
    os << GetOid();
    if (source_) os << '=' << Utils::ByteArray(source_->Qualifier.pbData, source_->Qualifier.cbData).ToHex();
}

CertificatePolicyInfo::CertificatePolicyInfo(const CERT_POLICY_INFO* source)
    : Utils::Identifiable<CertificatePolicyInfo>(PolicyId(source)), info_(PolicyId(source)), source_(source) {
    SetOidInfo(&info_);
    // The array is tested apart from the count, so a policy without qualifiers simply stays an
    // empty collection.
    if (!source || !source->rgPolicyQualifier) return;
    for (DWORD i = 0; i < source->cPolicyQualifier; ++i)
        Add(new CertificatePolicyQualifierInfo(&source->rgPolicyQualifier[i]));
}

CertificatePolicyInfo::~CertificatePolicyInfo() = default;

// Writes one line fragment: the policy OID, then each qualifier after a space. A policy with two
// qualifiers gives three parts separated by single spaces, with no line end.
void CertificatePolicyInfo::Print(std::ostream& os) const {
    os << GetOid();
    for (const CertificatePolicyQualifierInfo* q : *this) {
        os << ' ';
        q->Print(os);
    }
}

X509CertificatePolicyExtension::X509CertificatePolicyExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_CERT_POLICIES, X509_CERT_POLICIES, source) {}

X509CertificatePolicyExtension::~X509CertificatePolicyExtension() { Clear(); }

// Builds two levels of objects: each policy added here creates its own qualifiers in its
// constructor, all of them pointing into decoded_.
void X509CertificatePolicyExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    DecodeBlock(&inner, data, length, decoded_, "X509CertificatePolicyExtension::DecodeBuffer");
    if (StatusInfo::WrapIfFailed(status, &inner, "X509CertificatePolicyExtension::DecodeBuffer")) return;
    const CERT_POLICIES_INFO* info = GetValue();
    for (DWORD i = 0; i < info->cPolicyInfo; ++i) Add(new CertificatePolicyInfo(&info->rgPolicyInfo[i]));
    StatusInfo::Create(status, OK, __LINE__, "X509CertificatePolicyExtension::DecodeBuffer");
}

void X509CertificatePolicyExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_POLICIES_INFO empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509CertificatePolicyExtension::EncodeBuffer");
}

// Policies first, then the block, since policies and their qualifiers both borrow from it.
void X509CertificatePolicyExtension::Clear() {
    Utils::Collection<CertificatePolicyInfo>::Clear();
    decoded_.reset();
}

// Reads the decoded structure, not the policy objects, and copies each OID, so the result stays
// valid after Clear. Order and duplicates are kept and a null identifier becomes an empty text:
// three entries always give three strings. Nothing decoded gives an empty vector.
std::vector<std::string> X509CertificatePolicyExtension::GetPolicyOids() const {
    std::vector<std::string> oids;
    const CERT_POLICIES_INFO* info = GetValue();
    if (!info) return oids;
    for (DWORD i = 0; i < info->cPolicyInfo; ++i) oids.emplace_back(PolicyId(&info->rgPolicyInfo[i]));
    return oids;
}

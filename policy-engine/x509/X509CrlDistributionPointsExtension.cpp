// The CRL distribution-points extension: one part object per point, over
// the decoded platform block.
#include "x509/X509CrlDistributionPointsExtension.h"

#include "utils/ResultCodes.h"

using Utils::OK;

// The source is borrowed, so the decoded block must outlive this object. FullName is read only
// when the choice field says that form is present; otherwise the list stays empty.
CrlDistributionPoint::CrlDistributionPoint(const CRL_DIST_POINT* source) : source_(source) {
    if (source && source->DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME)
        fullName_.Load(&source->DistPointName.FullName);
}

CrlDistributionPoint::~CrlDistributionPoint() = default;

void CrlDistributionPoint::Print(std::ostream& os) const { fullName_.Print(os); }

X509CrlDistributionPointsExtension::X509CrlDistributionPointsExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS, source) {}

// Members are destroyed before base classes, so without this call the block would be freed while
// the vector still held points into it.
X509CrlDistributionPointsExtension::~X509CrlDistributionPointsExtension() { Clear(); }

void X509CrlDistributionPointsExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // The old content goes before decoding, so a failure leaves no points from an earlier value.
    Clear();
    StatusHolder inner;
    DecodeBlock(&inner, data, length, decoded_, "X509CrlDistributionPointsExtension::DecodeBuffer");
    if (StatusInfo::WrapIfFailed(status, &inner, "X509CrlDistributionPointsExtension::DecodeBuffer")) return;
    const CRL_DIST_POINTS_INFO* info = GetValue();
    // Each point keeps an address inside the decoded block, not a copy; the vector owns the point
    // objects.
    for (DWORD i = 0; i < info->cDistPoint; ++i) Add(new CrlDistributionPoint(&info->rgDistPoint[i]));
    StatusInfo::Create(status, OK, __LINE__, "X509CrlDistributionPointsExtension::DecodeBuffer");
}

void X509CrlDistributionPointsExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // Without a decoded block, a structure with zero points is encoded in place of a null pointer.
    CRL_DIST_POINTS_INFO empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509CrlDistributionPointsExtension::EncodeBuffer");
}

void X509CrlDistributionPointsExtension::Clear() {
    // The points borrow from the block: they go first.
    DestroyAll();
    decoded_.reset();
}

// CRL distribution points (2.5.29.31): the points in order, each with the
// names of its full distribution-point name.
#pragma once

#include <iosfwd>

#include "utils/Vector.h"
#include "x509/GeneralNames1.h"
#include "x509/X509Extension.h"

class CrlDistributionPoint : public Utils::NonCopyable<CrlDistributionPoint>,
                             public Utils::Printable<CrlDistributionPoint> {
public:
    // The full-name list borrows the point's entries; it is empty for a point
    // without a name or named relative to the CRL issuer.
    explicit CrlDistributionPoint(const CRL_DIST_POINT* source);
    virtual ~CrlDistributionPoint();

    const CRL_DIST_POINT* GetSource() const { return source_; }
    GeneralNames1& GetFullName() { return fullName_; }
    const GeneralNames1& GetFullName() const { return fullName_; }

    void Print(std::ostream& os) const;

private:
    const CRL_DIST_POINT* source_;
    GeneralNames1 fullName_;
};

class X509CrlDistributionPointsExtension : public Utils::Vector<CrlDistributionPoint>, public X509Extension {
public:
    explicit X509CrlDistributionPointsExtension(PCCERT_EXTENSION source);
    ~X509CrlDistributionPointsExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Deletes the points and frees the decoded block.
    void Clear() override;

    const CRL_DIST_POINTS_INFO* GetValue() const {
        return reinterpret_cast<const CRL_DIST_POINTS_INFO*>(decoded_.get());
    }

    using X509Extension::Print;

private:
    Block decoded_;
};

// Basic constraints (2.5.29.19): the CA flag and the path length.
#pragma once

#include "x509/X509Extension.h"

class X509BasicConstraintsExtension : public X509Extension {
public:
    explicit X509BasicConstraintsExtension(PCCERT_EXTENSION source);
    ~X509BasicConstraintsExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // The decoded structure (fCA, fPathLenConstraint, dwPathLenConstraint), or null.
    const CERT_BASIC_CONSTRAINTS2_INFO* GetValue() const {
        return reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(decoded_.get());
    }
    // fCA equal to 1; false when not decoded.
    bool IsCA() const { return GetValue() && GetValue()->fCA == 1; }
    bool HasPathLenConstraint() const { return GetValue() && GetValue()->fPathLenConstraint; }
    DWORD GetPathLenConstraint() const { return HasPathLenConstraint() ? GetValue()->dwPathLenConstraint : 0; }

private:
    Block decoded_;
};

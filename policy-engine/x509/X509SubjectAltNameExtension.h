// Subject alternative name (2.5.29.17): its names, in order.
#pragma once

#include "x509/GeneralNames1.h"
#include "x509/X509Extension.h"

// Holds its names by value, so decoding, encoding and clearing all act on the same object.
class X509SubjectAltNameExtension : public X509Extension {
public:
    explicit X509SubjectAltNameExtension(PCCERT_EXTENSION source);
    ~X509SubjectAltNameExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // The reference stays tied to this extension: a later decode or Clear changes what it shows.
    GeneralNames1& GetNames() { return names_; }
    const GeneralNames1& GetNames() const { return names_; }

private:
    GeneralNames1 names_;
};

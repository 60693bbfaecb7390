// Extended key usage (2.5.29.37): the list of usage identifiers.
#pragma once

#include "x509/X509Extension.h"

class X509EnhancedKeyUsageExtension : public X509Extension {
public:
    explicit X509EnhancedKeyUsageExtension(PCCERT_EXTENSION source);
    ~X509EnhancedKeyUsageExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // The number of usage identifiers; 0 when not decoded.
    DWORD GetCount() const;
    // True when a usage identifier equals the text exactly; an empty text
    // matches an empty or absent identifier.
    bool Contains(const char* oid) const;
    const CERT_ENHKEY_USAGE* GetValue() const { return reinterpret_cast<const CERT_ENHKEY_USAGE*>(decoded_.get()); }

private:
    Block decoded_;
};

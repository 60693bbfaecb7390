// Key usage (2.5.29.15): the BIT STRING as the platform decodes it.
#pragma once

#include "x509/X509Extension.h"

class X509KeyUsageExtension : public X509Extension {
public:
    explicit X509KeyUsageExtension(PCCERT_EXTENSION source);
    ~X509KeyUsageExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // Byte `index` of the bit string; 0 at or past its length.
    BYTE GetByte(DWORD index) const;
    // Bits of the first byte; false for an empty or undecoded bit string.
    bool IsDigitalSignature() const { return (GetByte(0) & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0; }
    bool IsNonRepudiation() const { return (GetByte(0) & CERT_NON_REPUDIATION_KEY_USAGE) != 0; }
    bool IsKeyCertSign() const { return (GetByte(0) & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0; }
    bool IsCrlSign() const { return (GetByte(0) & CERT_CRL_SIGN_KEY_USAGE) != 0; }

    // The decoded bit string, or null.
    const CRYPT_BIT_BLOB* GetValue() const { return reinterpret_cast<const CRYPT_BIT_BLOB*>(decoded_.get()); }

private:
    Block decoded_;
};

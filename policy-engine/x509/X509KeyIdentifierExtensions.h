// The subject key identifier (2.5.29.14) and the authority key identifier
// (2.5.29.35).
#pragma once

#include "utils/ByteArray.h"
#include "x509/X509Extension.h"

class X509SubjectKeyIdentifierExtension : public X509Extension {
public:
    explicit X509SubjectKeyIdentifierExtension(PCCERT_EXTENSION source);
    ~X509SubjectKeyIdentifierExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // The key identifier's bytes; empty when not decoded.
    Utils::ByteArray GetKeyIdentifier() const;
    const CRYPT_DATA_BLOB* GetValue() const { return reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded_.get()); }

private:
    Block decoded_;
};

class X509AuthorityKeyIdentifierExtension : public X509Extension {
public:
    explicit X509AuthorityKeyIdentifierExtension(PCCERT_EXTENSION source);
    ~X509AuthorityKeyIdentifierExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // The keyIdentifier field's bytes; empty when the extension has only
    // issuer and serial number, or is not decoded.
    Utils::ByteArray GetKeyIdentifier() const;
    // The decoded structure (KeyId, AuthorityCertIssuer, AuthorityCertSerialNumber), or null.
    const CERT_AUTHORITY_KEY_ID2_INFO* GetValue() const {
        return reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(decoded_.get());
    }

private:
    Block decoded_;
};

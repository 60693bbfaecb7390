// Certificate policies (2.5.29.32): the policies keyed by policy identifier,
// each with its qualifiers keyed by qualifier identifier. Qualifier values
// stay the platform's raw bytes.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "utils/Collection.h"
#include "x509/X509Extension.h"

class CertificatePolicyQualifierInfo : public Utils::NonCopyable<CertificatePolicyQualifierInfo>,
                                       public Utils::Printable<CertificatePolicyQualifierInfo>,
                                       public Utils::Identifiable<CertificatePolicyQualifierInfo> {
public:
    explicit CertificatePolicyQualifierInfo(const CERT_POLICY_QUALIFIER_INFO* source);
    virtual ~CertificatePolicyQualifierInfo();

    const CERT_POLICY_QUALIFIER_INFO* GetSource() const { return source_; }
    Utils::ObjectIdentifierInfo& GetInfo() { return info_; }

    void Print(std::ostream& os) const;

private:
    Utils::ObjectIdentifierInfo info_;
    const CERT_POLICY_QUALIFIER_INFO* source_;
    BYTE* decoded_ = nullptr;  // no operation fills it
    DWORD decodedLength_ = 0;
};

class CertificatePolicyInfo : public Utils::NonCopyable<CertificatePolicyInfo>,
                              public Utils::Collection<CertificatePolicyQualifierInfo>,
                              public Utils::Printable<CertificatePolicyInfo>,
                              public Utils::Identifiable<CertificatePolicyInfo> {
public:
    explicit CertificatePolicyInfo(const CERT_POLICY_INFO* source);
    ~CertificatePolicyInfo() override;

    const CERT_POLICY_INFO* GetSource() const { return source_; }
    Utils::ObjectIdentifierInfo& GetInfo() { return info_; }

    void Print(std::ostream& os) const;

private:
    Utils::ObjectIdentifierInfo info_;
    const CERT_POLICY_INFO* source_;
};

class X509CertificatePolicyExtension : public Utils::Collection<CertificatePolicyInfo>, public X509Extension {
public:
    explicit X509CertificatePolicyExtension(PCCERT_EXTENSION source);
    ~X509CertificatePolicyExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Clears the policies and frees the decoded block.
    void Clear() override;

    // The policy identifiers as encoded, in order, repeats included (the
    // collection keeps one entry per identifier).
    std::vector<std::string> GetPolicyOids() const;
    const CERT_POLICIES_INFO* GetValue() const { return reinterpret_cast<const CERT_POLICIES_INFO*>(decoded_.get()); }

    using X509Extension::Print;

private:
    Block decoded_;
};

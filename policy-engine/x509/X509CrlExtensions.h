// The extensions of revocation lists and their entries: CRL number
// (2.5.29.20), reason code (2.5.29.21) and invalidity date (2.5.29.24).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "utils/DateTime.h"
#include "utils/SmallString.h"
#include "x509/X509Extension.h"

class X509CrlNumberExtension : public X509Extension {
public:
    explicit X509CrlNumberExtension(PCCERT_EXTENSION source);
    ~X509CrlNumberExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // A number that does not fit in 32 signed bits fails (-212).
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { number_ = 0; }

    // 0 when not decoded.
    int32_t GetNumber() const { return number_; }

private:
    int32_t number_ = 0;
};

class X509CrlReasonCodeExtension : public X509Extension {
public:
    explicit X509CrlReasonCodeExtension(PCCERT_EXTENSION source);
    ~X509CrlReasonCodeExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { reason_ = 0; }
    // Writes the reason text of the code.
    virtual void PrintReason(std::ostream& os) const;

    // 0 when not decoded.
    int32_t GetReasonCode() const { return reason_; }

    // The text of a reason code; codes outside 0..10 give the text of 0.
    static const Utils::SmallString& ReasonText(int32_t code);

private:
    int32_t reason_ = 0;
};

class X509InvalidityDateExtension : public X509Extension {
public:
    explicit X509InvalidityDateExtension(PCCERT_EXTENSION source);
    ~X509InvalidityDateExtension() override;

    // Always a GeneralizedTime.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // A GeneralizedTime or a UTCTime.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { date_.Clear(); }

    const Utils::DateTime& GetDate() const { return date_; }

private:
    Utils::DateTime date_;
};

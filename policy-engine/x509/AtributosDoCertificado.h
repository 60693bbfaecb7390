// The ICP-Brasil data of a certificate: its type from the certificate
// policies and its holder fields from the otherName entries of the subject
// alternative name, each checked against its length rule.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "utils/ByteArray.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

class X509Certificate;
class OtherName;

class AtributosDoCertificado : public Utils::NonCopyable<AtributosDoCertificado>,
                               public Utils::Printable<AtributosDoCertificado> {
public:
    // Engine codes of the reading.
    enum Code : int32_t {
        kNoPolicies = -247,
        kNoAltName = -248,
    };

    AtributosDoCertificado() = default;
    virtual ~AtributosDoCertificado();

    // A new object into `out` (replacing what it held), filled from the
    // certificate; the caller owns it also when the status is a failure.
    static void GetInstance(StatusHolder* status, X509Certificate& certificate,
                            std::unique_ptr<AtributosDoCertificado>* out);

    // The type from the certificate policies (the last typed policy in the
    // order of the encoding). -247 without a policies extension.
    void SetPolicyId(StatusHolder* status, X509Certificate& certificate);
    // Every otherName of the subject alternative name in order; stops at the
    // first that breaks its rule. -248 without the extension.
    void SetAltNames(StatusHolder* status, X509Certificate& certificate);
    // Checks and stores one otherName.
    void SetOtherName(StatusHolder* status, const OtherName& otherName);
    // The value text of an otherName's DER value: the contents of a
    // PrintableString, UTF8String or OCTET STRING; empty otherwise.
    static Utils::SmallString ValueText(const Utils::ByteArray& value);

    void SplitPersonData(const Utils::SmallString& text);
    void SplitVoterData(const Utils::SmallString& text);

    // One "<field>=<value>" line per non-empty field.
    void Print(std::ostream& os) const;

    Utils::SmallString type;
    Utils::SmallString birthDate;
    Utils::SmallString cpf;
    Utils::SmallString nis;
    Utils::SmallString rg;
    Utils::SmallString cei;
    Utils::SmallString voterNumber;
    Utils::SmallString voterZone;
    Utils::SmallString voterSection;
    Utils::SmallString voterCity;
    Utils::SmallString oid39Value;
    Utils::SmallString responsibleName;
    Utils::SmallString cnpj;
    Utils::SmallString oid38Value;
    std::map<std::string, std::string> entityData;
};

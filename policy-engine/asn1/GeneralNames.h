// GeneralNames holding exactly one directoryName (the issuer of an ESS
// IssuerSerial), through the platform (structure type 12).
#pragma once

#include "utils/Encodable.h"

class GeneralNames : public Utils::Encodable {
public:
    GeneralNames() : Encodable(X509_ALTERNATE_NAME) {}
    explicit GeneralNames(const Utils::ByteArray& encodedName) : Encodable(X509_ALTERNATE_NAME), name(encodedName) {}
    ~GeneralNames() override = default;

    // -610 without a length pointer.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // -1 for other than exactly one entry, or an entry that is not a directory name.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { name.Clear(); }

    // One complete DER Name.
    Utils::ByteArray name;
};

// The signed or unsigned attributes of a signer as typed attribute objects,
// keyed by object identifier, and their platform attribute records.
#pragma once

#include <vector>

#include "cms/attributes/CmsAttribute.h"
#include "utils/Collection.h"

class CmsAttributeCollection : public Utils::Collection<CmsAttribute> {
public:
    CmsAttributeCollection() = default;
    ~CmsAttributeCollection() override = default;

    // Fills the collection from platform records (each of exactly one
    // value). With `signedAttributes`, a repeated identifier is refused
    // (-113); among unsigned attributes the first of an identifier is kept
    // and the others are traced. A friendly-name, signer-description or
    // commitment-type value that its class refuses is kept as an
    // UnknownAttribute; any other decoding failure empties the collection
    // and is returned.
    void SetCryptAttributes(StatusHolder* status, const CRYPT_ATTRIBUTE* records, DWORD count,
                            bool signedAttributes = true);
    // Platform records of every element in the collection's order; they
    // point into the elements and stay valid while these are unchanged.
    void GetCryptAttributes(StatusHolder* status, CRYPT_ATTRIBUTE** records, DWORD* count);
    // Adds an independent copy of the attribute (encoded, then decoded into
    // a new object of its identifier), replacing one of the same
    // identifier; on failure nothing changes.
    void AddCopy(StatusHolder* status, CmsAttribute& attribute);

    CmsAttribute* Get(const char* oid) const { return Find(oid); }
    bool Has(const char* oid) const { return Contains(oid); }

private:
    std::vector<CRYPT_ATTRIBUTE> records_;
};

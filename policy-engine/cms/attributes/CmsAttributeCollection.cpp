/*
 * Turns platform attribute records into typed attribute objects and back. Reading goes record by
 * record: the factory picks an object by identifier, the object decodes the record's value, and
 * the collection takes it over. Writing has each element fill one record that points into that
 * element, while the array of records is kept in records_ until the next read or write replaces
 * it. Copying goes through the encoding, so a copy shares no storage with its source.
 */
#include "cms/attributes/CmsAttributeCollection.h"

#include <string>

#include "utils/ResultCodes.h"
#include "utils/SysCalls.h"

namespace {
// One code for three refusals: a null array with a nonzero count, a record without exactly one
// usable value or identifier, and a repeated signed identifier.
constexpr int32_t kBadRecord = -113;

// Values that one unusual encoding should not make a whole signer unreadable.
bool KeptRawOnFailure(const Utils::SmallString& oid) {
    // The classes of these three accept any value in Verify, so keeping the raw bytes loses no
    // check. A content type or message digest that cannot be decoded still fails the whole read.
    return oid == CmsOids::kFriendlyName || oid == CmsOids::kSignerDescription || oid == CmsOids::kCommitmentType;
}
}  // namespace

void CmsAttributeCollection::SetCryptAttributes(StatusHolder* status, const CRYPT_ATTRIBUTE* records, DWORD count,
                                                bool signedAttributes) {
    static const char* kWhere = "CmsAttributeCollection::SetCryptAttributes";
    Clear();
    // The old records point into the elements just removed, so they must go too.
    records_.clear();
    if (count && !records) {
        StatusInfo::Create(status, kBadRecord, __LINE__, kWhere);
        return;
    }
    for (DWORD i = 0; i < count; ++i) {
        const CRYPT_ATTRIBUTE& r = records[i];
        if (r.cValue != 1 || !r.rgValue || !r.pszObjId) {
            // The attributes read before it stay.
            StatusInfo::Create(status, kBadRecord, __LINE__, kWhere, "cValue");
            return;
        }
        Utils::SmallString oid(r.pszObjId);
        // Tested before Add, which would replace the first attribute of the identifier instead of
        // keeping it.
        if (Has(oid.CStr())) {
            if (signedAttributes) {
                Clear();
                StatusInfo::Create(status, kBadRecord, __LINE__, kWhere, oid);
                return;
            }
            std::string trace = "Atributo não assinado repetido ignorado: " + oid.Str();
            Utils::Sys::OutputDebugStringA(trace.c_str());
            continue;
        }
        auto attribute = CmsAttribute::Create(oid);
        StatusHolder inner;
        attribute->DecodeBuffer(&inner, r.rgValue[0].pbData, r.rgValue[0].cbData);
        // The raw decoding reuses `inner`, so its success replaces the class's failure and the
        // test below lets the attribute through.
        if (!StatusInfo::IsOk(inner) && KeptRawOnFailure(oid)) {
            attribute = std::make_unique<UnknownAttribute>(oid.CStr());
            attribute->DecodeBuffer(&inner, r.rgValue[0].pbData, r.rgValue[0].cbData);
        }
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
            return;
        }
        Add(attribute.release());
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsAttributeCollection::GetCryptAttributes(StatusHolder* status, CRYPT_ATTRIBUTE** records, DWORD* count) {
    static const char* kWhere = "CmsAttributeCollection::GetCryptAttributes";
    // Set before anything can fail, so a caller that gets an error sees null and 0, not old
    // pointers.
    if (records) *records = nullptr;
    if (count) *count = 0;
    records_.clear();
    if (IsEmpty()) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    // Built in a local vector: if one element fails to encode, records_ stays empty instead of
    // half filled.
    std::vector<CRYPT_ATTRIBUTE> out(Size());
    uint32_t i = 0;
    for (CmsAttribute* a : *this) {
        StatusHolder inner;
        a->ToCryptAttribute(&inner, &out[i++]);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    records_ = std::move(out);
    if (records) *records = records_.data();
    if (count) *count = (DWORD)records_.size();
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsAttributeCollection::AddCopy(StatusHolder* status, CmsAttribute& attribute) {
    static const char* kWhere = "CmsAttributeCollection::AddCopy";
    StatusHolder inner;
    Utils::ByteArray encoded;
    attribute.Encode(&inner, encoded);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // There is no raw fallback here: a value that the factory's class refuses is reported and
    // nothing is added.
    auto copy = CmsAttribute::Create(attribute.GetOid());
    copy->Decode(&inner, encoded);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Add(copy.release());
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

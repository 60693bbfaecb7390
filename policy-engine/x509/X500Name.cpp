/*
 * Decodes a DER Name into one platform block and builds an RDN object over each of its entries;
 * text is made from an RDN's first attribute when it is asked for. The RDN objects hold pointers
 * into the block, so the name deletes them before freeing it. decodedOk_ marks the block as
 * completely filled, and GetNameInfo, which encoding relies on too, gives null without it.
 */
#include "x509/X500Name.h"

#include <cstring>
#include <ostream>
#include <vector>

#include "platform/certstore.h"
#include "utils/ResultCodes.h"

using Utils::OK;

namespace {

// Runs in the constructor's initialisers, before rdn has been checked, so it takes null or an RDN
// without attributes and returns null for both.
const char* FirstType(const CERT_RDN* rdn) {
    if (!rdn || rdn->cRDNAttr == 0 || !rdn->rgRDNAttr) return nullptr;
    return rdn->rgRDNAttr[0].pszObjId;
}

}  // namespace

// ---- RelativeDistinguishedName ---------------------------------------------

RelativeDistinguishedName::RelativeDistinguishedName(const CERT_RDN* rdn)
    : Utils::Identifiable<RelativeDistinguishedName>(FirstType(rdn)), info_(FirstType(rdn)) {
    SetOidInfo(&info_);
    if (rdn) {
        attributeCount_ = rdn->cRDNAttr;
        attributes_ = rdn->rgRDNAttr;
    }
}

RelativeDistinguishedName::~RelativeDistinguishedName() = default;

Utils::SmallString RelativeDistinguishedName::GetValue() {
    // An empty cache also means "not converted yet", so an empty or unconvertible value is tried
    // again on each call.
    if (value_.IsEmpty() && attributeCount_ > 0 && attributes_) {
        const CERT_RDN_ATTR& first = attributes_[0];
        CERT_RDN_VALUE_BLOB value = first.Value;
        DWORD size = CertRDNValueToStrA(first.dwValueType, &value, nullptr, 0);
        // The size includes the NUL, so 1 means an empty text. For the value "BR" the size is 3
        // and the cached length 2.
        if (size > 1) {
            std::vector<char> block(size, 0);
            DWORD written = CertRDNValueToStrA(first.dwValueType, &value, block.data(), size);
            // The size counts the terminating NUL, which the cache does not keep.
            size_t length = written > 0 ? strnlen(block.data(), written) : 0;
            value_.Assign((uint32_t)length, block.data());
        }
    }
    return value_;
}

std::unique_ptr<Utils::ObjectIdentifierInfo> RelativeDistinguishedName::GetOidInfo() const {
    return std::make_unique<Utils::ObjectIdentifierInfo>(GetOid());
}

void RelativeDistinguishedName::Print(std::ostream& os) const {
    // GetValue is not const because it fills the cache, so printing can change the object.
    auto* self = const_cast<RelativeDistinguishedName*>(this);
    if (!GetOid().IsEmpty()) os << self->info_.GetName();
    os << '=' << self->GetValue();
}

// ---- X500Name ----------------------------------------------------------------

X500Name::X500Name() : Utils::Encodable(structtype::X509_NAME) {}

X500Name::~X500Name() { Clear(); }

void X500Name::Clear() {
    DestroyAll();
    decoded_.reset();
    decodedOk_ = false;
}

void X500Name::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    DWORD size = 0;
    // The first pass, with no output block, finds the size; the second fills a block of that size.
    DecodeObject(&inner, data, length, nullptr, &size);
    if (StatusInfo::WrapIfFailed(status, &inner, "X500Name::DecodeBuffer")) return;
    decoded_.reset(static_cast<BYTE*>(Utils::Allocate(size)));
    memset(decoded_.get(), 0, size);
    DWORD filled = size;
    DecodeObject(&inner, data, length, decoded_.get(), &filled);
    // After this failure the block remains until the next Clear, but decodedOk_ is still false, so
    // nobody gets to read it.
    if (StatusInfo::WrapIfFailed(status, &inner, "X500Name::DecodeBuffer")) return;
    // Must be set before GetNameInfo, which would otherwise return null to the loop below.
    decodedOk_ = true;
    const CERT_NAME_INFO* info = GetNameInfo();
    for (DWORD i = 0; i < info->cRDN; ++i) Add(new RelativeDistinguishedName(&info->rgRDN[i]));
    StatusInfo::Create(status, OK, __LINE__, "X500Name::DecodeBuffer");
}

void X500Name::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_NAME_INFO empty{0, nullptr};
    const CERT_NAME_INFO* info = GetNameInfo();
    // The encoding comes from the decoded structure, not from the RDN objects, so changes to the
    // list do not reach it. The empty Name is 30 00 in DER.
    if (!info) info = &empty;
    StatusHolder inner;
    EncodeObject(&inner, info, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "X500Name::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "X500Name::EncodeBuffer");
}

void X500Name::Print(std::ostream& os) const {
    bool first = true;
    for (const RelativeDistinguishedName* rdn : *this) {
        if (!first) os << ", ";
        first = false;
        rdn->Print(os);
    }
}

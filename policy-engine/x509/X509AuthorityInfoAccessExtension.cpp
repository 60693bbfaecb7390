// The authority-information-access extension: one part object per access
// description, over the decoded platform block.
#include "x509/X509AuthorityInfoAccessExtension.h"

#include <ostream>

#include "utils/ResultCodes.h"

using Utils::OK;

namespace {

// Serves the initialisers below, which run before source has been checked: a null source or a null
// method becomes an empty string.
const char* AccessMethod(const CERT_ACCESS_DESCRIPTION* source) {
    return source && source->pszAccessMethod ? source->pszAccessMethod : "";
}

}  // namespace

// Keeps the pointer, and builds the location over the AccessLocation inside the same structure, so
// source must outlive this object.
AccessDescription::AccessDescription(const CERT_ACCESS_DESCRIPTION* source)
    : Utils::Identifiable<AccessDescription>(AccessMethod(source)), info_(AccessMethod(source)), source_(source),
      location_(source ? &source->AccessLocation : nullptr) {
    SetOidInfo(&info_);
}

AccessDescription::~AccessDescription() = default;

// Writes the method as its OID, not as a display name: an OCSP entry starts with
// 1.3.6.1.5.5.7.48.1.
void AccessDescription::Print(std::ostream& os) const {
    os << GetOid() << ' ';
    location_.Print(os);
}

X509AuthorityInfoAccessExtension::X509AuthorityInfoAccessExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS, source) {}

// Members are destroyed before base classes, so without this call the block would be freed while
// the collection still held descriptions pointing into it.
X509AuthorityInfoAccessExtension::~X509AuthorityInfoAccessExtension() { Clear(); }

void X509AuthorityInfoAccessExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    DecodeBlock(&inner, data, length, decoded_, "X509AuthorityInfoAccessExtension::DecodeBuffer");
    if (StatusInfo::WrapIfFailed(status, &inner, "X509AuthorityInfoAccessExtension::DecodeBuffer")) return;
    // Read only after the failure check, because Clear has left decoded_ null until a decode fills
    // it.
    const CERT_AUTHORITY_INFO_ACCESS* info = GetValue();
    for (DWORD i = 0; i < info->cAccDescr; ++i)
        Utils::Collection<AccessDescription>::Add(new AccessDescription(&info->rgAccDescr[i]));
    StatusInfo::Create(status, OK, __LINE__, "X509AuthorityInfoAccessExtension::DecodeBuffer");
}

void X509AuthorityInfoAccessExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_AUTHORITY_INFO_ACCESS empty{0, nullptr};
    // Encodes the decoded block, not the collection, so descriptions added or removed there have
    // no effect. With nothing decoded, a list of zero descriptions is encoded.
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509AuthorityInfoAccessExtension::EncodeBuffer");
}

void X509AuthorityInfoAccessExtension::Clear() {
    // The qualifier matters: a plain Clear() here would call this same function without end.
    Utils::Collection<AccessDescription>::Clear();
    decoded_.reset();
}

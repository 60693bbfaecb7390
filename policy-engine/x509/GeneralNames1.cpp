/*
 * Turns an encoded GeneralNames value into a list of GeneralName objects and back. Decoding fills
 * decoded_ with the platform's structure, and Load appends an object over each of its entries.
 * Encoding gathers those entries again into a temporary structure for the platform. The objects
 * point into the structure, so it has to stay in place as long as they do.
 */
#include "x509/GeneralNames1.h"

#include <ostream>
#include <vector>

#include "utils/ResultCodes.h"

using Utils::OK;

GeneralNames1::GeneralNames1() : Utils::Encodable(X509_ALTERNATE_NAME) {}

GeneralNames1::GeneralNames1(const CERT_ALT_NAME_INFO* info) : GeneralNames1() { Load(info); }

GeneralNames1::~GeneralNames1() { Clear(); }

void GeneralNames1::Load(const CERT_ALT_NAME_INFO* info) {
    if (!info || !info->rgAltEntry) return;
    for (DWORD i = 0; i < info->cAltEntry; ++i) Add(new GeneralName(&info->rgAltEntry[i]));
}

void GeneralNames1::Clear() {
    // The names are built over entries of the block, so they go first.
    DestroyAll();
    decoded_.Clear();
}

void GeneralNames1::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    DecodeObject(&inner, data, length, decoded_);
    if (!StatusInfo::IsOk(inner)) {
        decoded_.Clear();
        StatusInfo::Wrap(status, &inner, __LINE__, "GeneralNames1::DecodeBuffer");
        return;
    }
    Load(reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded_.Data()));
    StatusInfo::Create(status, OK, __LINE__, "GeneralNames1::DecodeBuffer");
}

void GeneralNames1::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, OK, __LINE__, "GeneralNames1::EncodeBuffer");
        return;
    }
    // The entries the names were built over, gathered in order.
    std::vector<CERT_ALT_NAME_ENTRY> entries;
    // The entries are copied shallowly: their strings and blobs still belong to the structure the
    // names were built over, which must be alive during the encoding.
    entries.reserve(Size());
    for (const GeneralName* name : *this)
        if (name->entry) entries.push_back(*name->entry);
    CERT_ALT_NAME_INFO info{(DWORD)entries.size(), entries.empty() ? nullptr : entries.data()};
    StatusHolder inner;
    EncodeObject(&inner, &info, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "GeneralNames1::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "GeneralNames1::EncodeBuffer");
}

void GeneralNames1::Print(std::ostream& os) const {
    for (const GeneralName* name : *this) {
        name->Print(os);
        os << '\n';
    }
}

/*
 * Hands finished encodings to callers that first ask for the size, cuts a constructed DER element
 * into copies of its parts, and counts decoder nesting per thread.
 */
#include "cms/CmsDer.h"

#include <cstring>

namespace CmsDer {

void Output(StatusHolder* status, const Bytes& bytes, BYTE* buffer, DWORD* length, const char* where) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, where);
        return;
    }
    // Checked before the casts below: a size of 0x100000005 would otherwise be reported as 5.
    if (bytes.size() > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, where, "Tamanho");
        return;
    }
    if (buffer) {
        if (*length < bytes.size()) {
            *length = (DWORD)bytes.size();
            StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, where, "Buffer too small");
            return;
        }
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
    }
    *length = (DWORD)bytes.size();
    Ok(status, __LINE__, where);
}

void Output(StatusHolder* status, const Utils::ByteArray& bytes, BYTE* buffer, DWORD* length, const char* where) {
    Bytes b;
    Append(b, bytes);
    Output(status, b, buffer, length, where);
}

bool Split(const BYTE* data, DWORD length, uint8_t tag, std::vector<Utils::ByteArray>& elements) {
    elements.clear();
    if (!data || !length) return false;
    der::Reader top(data, length);
    der::Reader contents;
    if (!top.Read(tag, contents) || !top.empty()) return false;
    while (!contents.empty()) {
        der::Reader::Element e;
        // Elements read before the bad one stay in the vector, so use it only on true.
        if (!contents.Next(e)) return false;
        auto b = e.bytes();
        elements.emplace_back(b.data(), (uint32_t)b.size());
    }
    return true;
}

static thread_local int depth = 0;

// Tested before counting: depths 0 to 7 pass, the ninth nested guard is exceeded. It counts too,
// so the destructor's decrement always balances.
DepthGuard::DepthGuard() : exceeded_(depth >= kMaxDepth) { ++depth; }
DepthGuard::~DepthGuard() { --depth; }

}  // namespace CmsDer

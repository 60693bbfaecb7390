// Small helpers of the CMS records: statuses and the writing of one DER
// element around contents laid out by the records themselves.
#pragma once

#include <vector>

#include "platform/der.h"
#include "utils/ByteArray.h"
#include "utils/ResultCodes.h"
#include "utils/StatusInfo.h"

namespace CmsDer {

using Bytes = std::vector<uint8_t>;

using Utils::Fail;
using Utils::Ok;

inline void Append(Bytes& out, const Utils::ByteArray& b) {
    if (b.Length()) out.insert(out.end(), b.Data(), b.Data() + b.Length());
}
inline void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// tag, length, contents.
inline Bytes Element(uint8_t tag, const Bytes& contents) {
    der::Writer w;
    w.Add(tag, contents);
    return w.Take();
}

inline Utils::ByteArray ToArray(const Bytes& b) { return Utils::ByteArray(b.data(), (uint32_t)b.size()); }

// Writes `bytes` as an EncodeBuffer does: a null buffer asks for the size; a
// short buffer gives -211 with the length needed.
void Output(StatusHolder* status, const Bytes& bytes, BYTE* buffer, DWORD* length, const char* where);
void Output(StatusHolder* status, const Utils::ByteArray& bytes, BYTE* buffer, DWORD* length, const char* where);

// The elements of a constructed element's contents: false when the bytes
// are not one whole DER element with the tag, or its contents are not whole
// elements.
bool Split(const BYTE* data, DWORD length, uint8_t tag, std::vector<Utils::ByteArray>& elements);

// Bytes inside a buffer that outlives the view.
struct View {
    const BYTE* data = nullptr;
    DWORD length = 0;
    Utils::ByteArray Copy() const { return Utils::ByteArray(data, length); }
};
// As Split, but the elements point into `data` instead of being copied:
// a large message is then not held twice while it is read.
bool SplitViews(const BYTE* data, DWORD length, uint8_t tag, std::vector<View>& elements);

// The identifier and length octets of an element with `contentLength`
// bytes of contents.
Bytes Header(uint8_t tag, size_t contentLength);

// Writes, as Output does, one element made of `tag` around the pieces laid
// end to end, without first gathering them in a buffer of their own.
void OutputElement(StatusHolder* status, uint8_t tag, const std::vector<View>& pieces, BYTE* buffer,
                   DWORD* length, const char* where);

// How deep the record decoders are nested on this thread; the guard refuses
// to go past kMaxDepth.
constexpr int kMaxDepth = 8;
class DepthGuard {
public:
    DepthGuard();
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool Exceeded() const { return exceeded_; }

private:
    bool exceeded_;
};

}  // namespace CmsDer

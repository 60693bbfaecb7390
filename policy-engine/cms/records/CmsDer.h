// Small helpers of the CMS records: statuses and the writing of one DER
// element around contents laid out by the records themselves.
#pragma once

#include <memory>
#include <vector>

#include "platform/der.h"
#include "utils/ByteArray.h"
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

// Bytes inside a buffer that outlives the view.
struct View {
    const BYTE* data = nullptr;
    DWORD length = 0;
    Utils::ByteArray Copy() const { return Utils::ByteArray(data, length); }
};

// The contents of one whole DER element with `tag` that spans exactly
// `data`, for a record to read element by element with der::Reader::Next.
// False when the bytes are not that element or its contents are not whole
// elements one after another: all of it is checked here, so a record refuses
// malformed bytes before it looks at any of its parts, and every Next on
// `contents` then succeeds. `count` is how many elements it holds.
bool Open(const BYTE* data, DWORD length, uint8_t tag, der::Reader& contents, size_t& count);
// As Open, for an element already read from its container.
bool Open(const der::Reader::Element& element, uint8_t tag, der::Reader& contents, size_t& count);

// A whole element read (identifier, length and contents), in place or copied.
inline View Whole(const der::Reader::Element& e) { return View{e.whole, (DWORD)e.wholeSize}; }
inline Utils::ByteArray Copy(const der::Reader::Element& e) { return Utils::ByteArray(e.whole, (DWORD)e.wholeSize); }

// The value of an INTEGER of one content byte (a record's version).
inline bool SmallInteger(const der::Reader::Element& e, uint8_t& value) {
    if (e.tag != der::kInteger || e.contents.size() != 1) return false;
    value = e.contents.data()[0];
    return true;
}

// Decodes each element of `items` into a new Record added to `out`; false
// at the first that fails, with the record's status in `inner`.
template <class Record, class Records>
bool DecodeEach(der::Reader items, Records& out, StatusHolder& inner) {
    for (der::Reader::Element e; items.Next(e);) {
        auto record = std::make_unique<Record>();
        record->Decode(&inner, e.whole, (DWORD)e.wholeSize);
        if (!StatusInfo::IsOk(inner)) return false;
        out.Add(record.release());
    }
    return true;
}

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

// The start of a record's DecodeBuffer: the nesting `depth` not past its
// limit ("Profundidade") and `data` one whole SEQUENCE, opened as Open does
// (kDecodeObjectFailed when it is not); false with the status set at `where`.
bool OpenRecord(StatusHolder* status, const DepthGuard& depth, const BYTE* data, DWORD length, const char* where,
                der::Reader& contents, size_t& count);

}  // namespace CmsDer

/*
 * Holds the DER steps that the records share. For reading, Open checks the framing of an element
 * and of its direct children once, so records can then step through them without testing each
 * read. For writing, both output routes follow one size convention: a null buffer only reports the
 * length, and a short one fails with the length needed. A per-thread counter limits how deep
 * decoders may nest, and OpenRecord applies it before any byte is read.
 */
#include "cms/records/CmsDer.h"

#include <cstring>

#include "utils/ResultCodes.h"

namespace CmsDer {

void Output(StatusHolder* status, const Bytes& bytes, BYTE* buffer, DWORD* length, const char* where) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, where);
        return;
    }
    // The length is reported in a 32-bit DWORD, so a larger size would be cut off.
    if (bytes.size() > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, where, "Tamanho");
        return;
    }
    if (buffer) {
        // The incoming *length counts as capacity only when there is a buffer; a sizing call
        // ignores it.
        if (*length < bytes.size()) {
            *length = (DWORD)bytes.size();
            StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, where, "Buffer too small");
            return;
        }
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

// Walks the element headers only: contents are not read.
static bool CountElements(der::Reader contents, size_t& count) {
    count = 0;
    // The reader came by value, so the caller's stays at the first element. Nested elements count
    // as part of their parent: 02 01 05 30 02 05 00 gives 2.
    while (!contents.empty()) {
        der::Reader::Element e;
        if (!contents.Next(e)) return false;
        ++count;
    }
    return true;
}

bool Open(const BYTE* data, DWORD length, uint8_t tag, der::Reader& contents, size_t& count) {
    if (!data || !length) return false;
    der::Reader top(data, length);
    der::Reader::Element e;
    // The reader must be empty after one element, so trailing bytes are refused: 30 00 05 00
    // fails.
    return top.Next(e) && top.empty() && Open(e, tag, contents, count);
}

bool Open(const der::Reader::Element& element, uint8_t tag, der::Reader& contents, size_t& count) {
    // On a false return `contents` is untouched, but `count` may already have changed.
    if (element.tag != tag || !CountElements(element.contents, count)) return false;
    contents = element.contents;
    return true;
}

bool OpenRecord(StatusHolder* status, const DepthGuard& depth, const BYTE* data, DWORD length, const char* where,
                der::Reader& contents, size_t& count) {
    if (depth.Exceeded()) {
        Fail(status, __LINE__, where, "Profundidade");
        return false;
    }
    if (!Open(data, length, der::kSequence, contents, count)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, where);
        return false;
    }
    return true;
}

Bytes Header(uint8_t tag, size_t contentLength) {
    Bytes h{tag};
    if (contentLength < 0x80) {
        h.push_back((uint8_t)contentLength);
        return h;
    }
    // Long form, for 128 bytes and up: octets are gathered lowest first and pushed in reverse,
    // since DER wants the highest first. A length of 300 (0x12C) gives 2C 01, so the header is the
    // tag and 82 01 2C.
    uint8_t octets[sizeof(size_t)];
    int n = 0;
    for (size_t v = contentLength; v; v >>= 8) octets[n++] = (uint8_t)(v & 0xFF);
    h.push_back((uint8_t)(0x80 | n));
    while (n) h.push_back(octets[--n]);
    return h;
}

void OutputElement(StatusHolder* status, uint8_t tag, const std::vector<View>& pieces, BYTE* buffer, DWORD* length,
                   const char* where) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, where);
        return;
    }
    // The header's own size depends on this sum, so all pieces are measured before anything is
    // written.
    size_t contents = 0;
    for (const View& v : pieces) contents += v.length;
    const Bytes header = Header(tag, contents);
    const size_t total = header.size() + contents;
    if (total > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, where, "Tamanho");
        return;
    }
    if (buffer) {
        if (*length < total) {
            *length = (DWORD)total;
            StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, where, "Buffer too small");
            return;
        }
        BYTE* at = buffer;
        memcpy(at, header.data(), header.size());
        at += header.size();
        for (const View& v : pieces) {
            if (v.length) memcpy(at, v.data, v.length);
            at += v.length;
        }
    }
    *length = (DWORD)total;
    Ok(status, __LINE__, where);
}

// In the static thread-local block: the engine is loaded with dlopen, where
// a thread-local of the default model is a heap block that each thread
// allocates on its first use (and that leak checkers read by guesswork).
static thread_local int depth __attribute__((tls_model("initial-exec"))) = 0;

// Compares before counting itself: with a limit of 8, the eighth nested guard sees 7 and passes,
// the ninth sees 8 and is exceeded. An exceeded guard still counts, which keeps the destructor's
// decrement balanced.
DepthGuard::DepthGuard() : exceeded_(depth >= kMaxDepth) { ++depth; }
DepthGuard::~DepthGuard() { --depth; }

}  // namespace CmsDer

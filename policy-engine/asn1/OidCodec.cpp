/*
 * Converts object identifiers between dotted text and a DER element, working directly in the
 * caller's buffers. Text is parsed one arc at a time and the first two arcs are merged into one
 * base-128 number; the way back reads these numbers and splits the first again. Both directions
 * write as they go, so a failure met after that point sets the first output byte to zero and a
 * partial result reads as empty.
 */
#include "asn1/OidCodec.h"

#include <cstdint>
#include <cstring>

#include "utils/ResultCodes.h"

using Utils::kOidBufferTooSmall;
using Utils::kOidMalformed;

namespace {

// Writes `value` in base 128, most significant group first, at output[offset].
bool PutArc(uint64_t value, BYTE* output, DWORD capacity, DWORD& offset) {
    // Ten groups of seven bits cover 64 bits. For example, 300 is stored here as 2C, 02 and goes
    // out as 82 2C; zero still gives one group.
    BYTE groups[10];
    int n = 0;
    do {
        groups[n++] = (BYTE)(value & 0x7F);
        value >>= 7;
    } while (value);
    // The short length form holds at most 127 contents bytes.
    if ((uint64_t)offset + (uint64_t)n > capacity || offset - 2 + (DWORD)n > 127) return false;
    while (n > 1) output[offset++] = groups[--n] | 0x80;
    // The last group goes without the high bit, which marks the end of the number.
    output[offset++] = groups[0];
    return true;
}

}  // namespace

int OidTextToDer(const char* text, DWORD capacity, BYTE* output) {
    if (!text) return kOidMalformed;
    if (capacity < 3 || !output) return kOidBufferTooSmall;

    int result = 0;
    // Contents start after the tag and length octets, which are filled in once the size is known.
    DWORD offset = 2;
    unsigned arcs = 0;
    uint64_t first = 0;
    const char* p = text;
    while (*p) {
        if (*p < '0' || *p > '9') {
            result = kOidMalformed;
            break;
        }
        if (*p == '0' && p[1] != '.' && p[1] != '\0') {
            result = kOidMalformed;  // leading zero
            break;
        }
        uint64_t value = 0;
        bool overflow = false;
        while (*p >= '0' && *p <= '9') {
            unsigned digit = (unsigned)(*p - '0');
            // Tested before the multiplication, which could wrap. The loop still runs to the end
            // of the digits, and the flag is judged afterwards.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            value = value * 10 + digit;
            ++p;
        }
        if (overflow) {
            result = kOidMalformed;
            break;
        }
        // A dot is skipped only when something follows it. In "1.2.3." the last dot stays in
        // place, and the next pass refuses it as a non-digit.
        if (*p == '.' && p[1] != '\0') ++p;

        if (arcs == 0) {
            if (value > 2) {
                result = kOidMalformed;
                break;
            }
            first = value;
        } else if (arcs == 1) {
            // Without this limit 1.40 and 2.0 would both be encoded as 80.
            if (first < 2 && value >= 40) {
                result = kOidMalformed;
                break;
            }
            // Keeps first * 40 + value from wrapping, as first * 40 is at most 80.
            if (value > UINT64_MAX - 80) {
                result = kOidMalformed;
                break;
            }
            if (!PutArc(first * 40 + value, output, capacity, offset)) {
                result = kOidBufferTooSmall;
                break;
            }
        } else if (!PutArc(value, output, capacity, offset)) {
            result = kOidBufferTooSmall;
            break;
        }
        ++arcs;
    }
    // Also catches the empty text, for which the loop never runs.
    if (result == 0 && arcs < 3) result = kOidMalformed;
    if (result != 0) {
        output[0] = 0;
        return result;
    }
    // "1.2.840" ends as 06 03 2A 86 48: 1 * 40 + 2 is 2A, and 840 is 6 * 128 + 72.
    output[0] = 0x06;
    output[1] = (BYTE)(offset - 2);
    return 0;
}

namespace {

// The decimal digits of a value, after an optional leading character.
size_t Decimal(char* out, char lead, uint64_t value) {
    // The largest 64-bit value has 20 decimal digits.
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    size_t k = 0;
    if (lead) out[k++] = lead;
    while (n) out[k++] = digits[--n];
    out[k] = '\0';
    return k;
}

// Appends text to output when it fits together with the terminating NUL.
bool Append(char* output, DWORD capacity, DWORD& written, const char* text) {
    size_t n = std::strlen(text);
    if ((uint64_t)written + n + 1 > capacity) return false;
    std::memcpy(output + written, text, n);
    // The NUL is not counted, so the next piece overwrites it.
    written += (DWORD)n;
    output[written] = '\0';
    return true;
}

// Reads one subidentifier; false on a non-minimal group, an unterminated
// run or a value wider than 64 bits.
bool GetArc(const BYTE* contents, DWORD length, DWORD& pos, uint64_t& value) {
    // A first group of 80 carries only zero bits, so the same number has a shorter form.
    if (contents[pos] == 0x80) return false;
    value = 0;
    for (;;) {
        if (pos >= length) return false;
        BYTE b = contents[pos++];
        // The top seven bits must be free before the shift, or they would be lost.
        if (value >> 57) return false;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
}

}  // namespace

int OidDerToText(const BYTE* input, DWORD inputLength, char* output, DWORD capacity) {
    if (!output || capacity == 0) return kOidBufferTooSmall;
    output[0] = '\0';
    if (inputLength == 0 || !input || input[0] == 0) return 0;
    if (input[0] != 0x06 || inputLength < 2) return kOidMalformed;
    DWORD length = input[1];
    // The length octet must account for the whole input, so trailing bytes are refused.
    if (length < 2 || length > 127 || length + 2 != inputLength) return kOidMalformed;
    const BYTE* contents = input + 2;
    if (contents[length - 1] & 0x80) return kOidMalformed;

    DWORD pos = 0;
    uint64_t v = 0;
    if (!GetArc(contents, length, pos, v)) return kOidMalformed;
    // 42 gives 1 and 2; 1079 gives 2 and 999.
    uint64_t arc0 = v < 40 ? 0 : v < 80 ? 1 : 2;
    uint64_t arc1 = v - arc0 * 40;
    char piece[48];
    DWORD written = 0;
    size_t k = Decimal(piece, 0, arc0);
    Decimal(piece + k, '.', arc1);
    if (!Append(output, capacity, written, piece)) {
        output[0] = '\0';
        return kOidBufferTooSmall;
    }
    while (pos < length) {
        // Asks for eight free characters before each further arc, whatever its width: after "1.2"
        // the capacity must be at least 11. Append still checks the exact size of longer arcs.
        if ((uint64_t)written + 8 > capacity) {
            output[0] = '\0';
            return kOidBufferTooSmall;
        }
        if (!GetArc(contents, length, pos, v)) {
            output[0] = '\0';
            return kOidMalformed;
        }
        Decimal(piece, '.', v);
        if (!Append(output, capacity, written, piece)) {
            output[0] = '\0';
            return kOidBufferTooSmall;
        }
    }
    return 0;
}

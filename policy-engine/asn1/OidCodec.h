// The engine's own object-identifier codec (no object, no status): 0 on
// success, -677 for input that is not an identifier, -649 for a missing or
// too small output. After a failure the output is empty.
#pragma once

#include "platform/wintypes.h"

// Dotted text to a complete DER OBJECT IDENTIFIER element (tag, one length
// octet, contents) in `output`, which holds `capacity` bytes. At least three
// arcs; the first 0, 1 or 2; the second below 40 under 0 and 1, any value
// under 2; every arc up to 64 bits, written exactly.
int OidTextToDer(const char* text, DWORD capacity, BYTE* output);

// A complete DER OBJECT IDENTIFIER element of exactly `inputLength` bytes to
// its dotted text, NUL-terminated, in `output` of `capacity` characters. The
// first subidentifier gives the first two arcs by the X.690 rule (below 40:
// 0, below 80: 1, else 2 and the rest). Arcs wider than 64 bits are refused.
// An empty input (or a first byte of 0) gives the empty text.
int OidDerToText(const BYTE* input, DWORD inputLength, char* output, DWORD capacity);

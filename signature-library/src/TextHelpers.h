// Hexadecimal texts, serial numbers, object-identifier texts and the
// library's time texts. Texts handed out are NUL-terminated blocks of the C
// heap that the caller frees with free().
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

// Two upper-case hexadecimal digits per byte, high nibble first, in a new
// block; returns the text length (twice the byte count), -401 without memory.
int32_t BytesToHex(DWORD cb, const BYTE* pb, char** out);
// A serial number held least significant byte first as hexadecimal text,
// most significant byte first; 1, or -401.
int32_t GetSerialNumber(DWORD cb, const BYTE* pb, char** out, DWORD* outLen);
// A DER OBJECT IDENTIFIER (cbDer bytes at pbDer; 0 for no input) as dotted
// text into a buffer of cbOut bytes (more than 128). 0; -649 buffer too small
// (text emptied); -677 not a well-formed identifier (text emptied).
int32_t OidDerToText(DWORD cbDer, const BYTE* pbDer, DWORD cbOut, char* out);

// Compact time text: 12 digits YYMMDDhhmmss, UTC.
// 0 with the text; -423 when the time cannot be converted.
int32_t FileTimeToUTCCharTime(FILETIME ft, char** out);
// "DD/MM/YYYY hh:mm:ss"; 0, -423.
int32_t FileTimeToText(FILETIME ft, char** out);
// "DD/MM/YYYY" and "DD/MM/YYYY hh:mm:ss" with their lengths; 1, or -423.
int32_t FileTimeToTimeStr(FILETIME ft, char** out, DWORD* outLen);
int32_t FileTimeToTimeStrEx(FILETIME ft, char** out, DWORD* outLen);
// The time of a compact text (YY of 70 or more: 19YY, else 20YY). 0; -1 for a
// null text, one with fewer than 12 characters, a non-digit among the 12 or
// an impossible date.
int32_t CharTimeToFileTime(const char* text, FILETIME* out);
// CompareFileTime of the time against the text's time: -1 earlier, 0 equal,
// 1 later; -1 also when the text is refused by CharTimeToFileTime.
int32_t CompareTime(const char* text, FILETIME ft);
// "DD/MM/YY   hh:mm:ss" of a compact text; empty for an empty or short text.
std::string FormatCompactTime(const char* text);
// True when the first 12 characters of the text are digits.
bool IsCompactTime(const char* text);
// A compact time that is also a calendar time (month 1 to 12, a day of that
// month, hours below 24, minutes and seconds below 60).
bool IsCalendarTime(const char* text);

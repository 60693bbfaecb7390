// Base services of the platform interface: system message texts
// (FormatMessageA), the local heap functions that release them, and the
// FILETIME / SYSTEMTIME clock and conversions.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

using HLOCAL = void*;

// ---- local heap (the C library's heap: LocalFree(p) is free(p)) ----
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Returns null on success (as the callers expect), the block on failure.
PLATFORM_API HLOCAL LocalFree(HLOCAL hMem);

// ---- message texts ----
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define LANG_USER_DEFAULT 0x0400

#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_FILENAME_EXCED_RANGE 206L

// The text of a platform error number, from the layer's own table of short
// Portuguese texts (the system's code page is UTF-8).
//  - Only FORMAT_MESSAGE_FROM_SYSTEM is supported; other sources fail with
//    ERROR_INVALID_PARAMETER.
//  - With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a char** that
//    receives a LocalAlloc block (release it with LocalFree); otherwise the
//    text is copied into lpBuffer of nSize characters (ERROR_INSUFFICIENT_BUFFER
//    when it does not fit with its terminating NUL).
//  - Without a width (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK == 0) the text ends
//    with CR LF, as system texts do; with any width the line break is dropped.
//  - Our texts have no inserts, so FORMAT_MESSAGE_IGNORE_INSERTS changes
//    nothing and Arguments is never read.
//  - An HRESULT of the 0x8007xxxx family gives the text of its Win32 number.
//  - A number without a text: 0 and ERROR_MR_MID_NOT_FOUND.
// Returns the number of characters stored, without the NUL.
PLATFORM_API DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                  LPSTR lpBuffer, DWORD nSize, va_list* Arguments);

// ---- time ----
// FILETIME counts 100 ns since 1601-01-01 00:00 UTC. SystemTimeToFileTime
// accepts the years 1601 to 30827 with a valid calendar date (leap years of
// the Gregorian calendar), hours 0-23, minutes and seconds 0-59 and
// milliseconds 0-999; wDayOfWeek is ignored. FileTimeToSystemTime accepts
// values up to 0x7FFFFFFFFFFFFFFF and fills wDayOfWeek (0 = Sunday).
// Failures set ERROR_INVALID_PARAMETER.
PLATFORM_API void GetSystemTime(LPSYSTEMTIME lpSystemTime);
PLATFORM_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);
PLATFORM_API void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// -1 when the first is earlier, 0 when equal, 1 when later.
PLATFORM_API LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);
// UTC <-> the local time zone of the process (TZ), with the offset that
// applies at that instant.
PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

namespace platform {

// FILETIME and Unix time (seconds since 1970-01-01 00:00 UTC).
// The whole seconds of a FILETIME, rounded down; before 1970, negative.
PLATFORM_EXPORT int64_t FileTimeToUnixSeconds(const FILETIME& ft);
// The FILETIME of a Unix instant (seconds, and nanoseconds of the same sign);
// the part below 100 ns is dropped. An instant before 1601 has no FILETIME.
PLATFORM_EXPORT FILETIME UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds = 0);

// The text forms of a time, its fields as they stand (no time zone applied).
enum class TimeTextForm {
    TwoDigitYear,   // YYMMDDhhmmss (the year modulo 100)
    FourDigitYear,  // YYYYMMDDhhmmss
    Date,           // dd/mm/yyyy
    DateAndTime,    // dd/mm/yyyy hh:mm:ss
};
PLATFORM_EXPORT std::string TimeText(const SYSTEMTIME& st, TimeTextForm form);
// The same of a FILETIME in UTC; empty when it has no SYSTEMTIME.
PLATFORM_EXPORT std::string TimeText(const FILETIME& ft, TimeTextForm form);

// Civil dates of the proleptic Gregorian calendar, years -32767 to 32767.
// Days since 1970-01-01 of a date (month 1-12; a day past the month's end
// counts on into the next).
PLATFORM_EXPORT int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
// The date `days` after 1970-01-01.
PLATFORM_EXPORT void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
PLATFORM_EXPORT bool IsLeapYear(int64_t year);
// The number of days of a month (1-12).
PLATFORM_EXPORT unsigned DaysInMonth(int64_t year, unsigned month);

}  // namespace platform

// Milliseconds since the system started (monotonic clock), as a 32-bit count
// that wraps after about 49.7 days.
PLATFORM_API DWORD GetTickCount(void);
PLATFORM_API void Sleep(DWORD dwMilliseconds);

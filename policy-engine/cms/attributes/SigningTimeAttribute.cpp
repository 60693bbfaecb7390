// The signingTime attribute: its text and time, its UTCTime encoding, and
// its check against the signer certificate's validity.
#include "cms/attributes/SigningTimeAttribute.h"

#include "cms/message/CmsSignerInfoVerifier.h"
#include "utils/DateTime.h"
#include "utils/ResultCodes.h"

using namespace CmsAttributeCodes;
using Utils::OK;

// The structure type goes to the base class; with PKCS_UTC_TIME the platform's encoder takes a
// FILETIME, which is what EncodeBuffer hands to EncodeObject.
SigningTimeAttribute::SigningTimeAttribute() : CmsAttribute(CmsOids::kSigningTime, PKCS_UTC_TIME) {}

// Reads twelve digits as yyMMddHHmmss or fourteen as yyyyMMddHHmmss, with no zone letter. The
// output pointer may be null, in which case the text is just validated.
void SigningTimeAttribute::ToFileTime(StatusHolder* status, FILETIME* time) const {
    const uint32_t n = text.Length();
    if (n != 12 && n != 14) {
        StatusInfo::Create(status, kBadTimeText, __LINE__, "SigningTimeAttribute::ToFileTime", text);
        return;
    }
    // Every character must be a digit: a text like "26121810150Z" would
    // otherwise read as another time.
    const char* t = text.CStr();
    for (uint32_t i = 0; i < n; ++i)
        if (t[i] < '0' || t[i] > '9') {
            StatusInfo::Create(status, kBadTimeText, __LINE__, "SigningTimeAttribute::ToFileTime", text);
            return;
        }
    // Reads two digits as a number, '2' and '6' giving 26. It has no checks of its own and relies
    // on the length and digit tests above.
    auto two = [&](uint32_t at) { return (WORD)((t[at] - '0') * 10 + (t[at + 1] - '0')); };
    SYSTEMTIME st{};
    uint32_t at;
    if (n == 12) {
        WORD yy = two(0);
        // UTCTime's split of the century: 49 becomes 2049 and 50 becomes 1950. ToString accepts
        // the same range of years, so a text it writes reads back as the same year.
        st.wYear = (WORD)(yy < 50 ? 2000 + yy : 1900 + yy);
        at = 2;
    } else {
        st.wYear = (WORD)(two(0) * 100 + two(2));
        at = 4;
    }
    // From here both forms share their offsets: the month starts at 2 or 4 and the seconds end the
    // text, at 10 or 12.
    st.wMonth = two(at);
    st.wDay = two(at + 2);
    st.wHour = two(at + 4);
    st.wMinute = two(at + 6);
    st.wSecond = two(at + 8);
    st.wMilliseconds = 0;
    // A calendar failure leaves the caller's time at zero, whereas a text of bad length or with a
    // non-digit returns earlier and leaves it untouched.
    if (time) *time = FILETIME{};
    FILETIME ft{};
    // This call is also the range check: digits alone would let through month 13 or 30 February,
    // which the conversion refuses.
    if (!SystemTimeToFileTime(&st, &ft)) {
        Utils::ApiFailure(status, kBadCalendarTime, __LINE__, "SigningTimeAttribute::ToFileTime",
                          "SystemTimeToFileTime", text);
        return;
    }
    if (time) *time = ft;
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::ToFileTime");
}

// The text is replaced only on success; after a failure it still holds what it had before.
void SigningTimeAttribute::ToString(StatusHolder* status, const FILETIME& time) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        Utils::ApiFailure(status, kBadFileTime, __LINE__, "SigningTimeAttribute::ToString",
                          "FileTimeToSystemTime", nullptr);
        return;
    }
    // A UTCTime text holds the years 1950 to 2049 only; others would come
    // out as a wrong two-digit year.
    if (st.wYear < 1950 || st.wYear > 2049) {
        Utils::SmallString message;
        message.Format("Ano=%u", (unsigned)st.wYear);
        StatusInfo::Create(status, kBadFileTime, __LINE__, "SigningTimeAttribute::ToString", message);
        return;
    }
    // Within the accepted range each pair of digits stands for a single year, so dropping the
    // century loses nothing.
    text = platform::TimeText(st, platform::TimeTextForm::TwoDigitYear).c_str();
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::ToString");
}

void SigningTimeAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length || text.IsEmpty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "SigningTimeAttribute::EncodeBuffer");
        return;
    }
    // ToFileTime repeats this test; doing it here reports a bad length directly under this place
    // and not as a wrapped failure.
    if (text.Length() != 12 && text.Length() != 14) {
        StatusInfo::Create(status, kBadTimeText, __LINE__, "SigningTimeAttribute::EncodeBuffer", text);
        return;
    }
    StatusHolder inner;
    FILETIME ft{};
    // The text is the stored form, so encoding parses it again, and a text that is no real date
    // fails before anything is encoded.
    ToFileTime(&inner, &ft);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::EncodeBuffer")) return;
    EncodeObject(&inner, &ft, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::EncodeBuffer");
}

void SigningTimeAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    // Read as either time form, as the platform reads a signing time: some
    // producers write a GeneralizedTime where RFC 5652 asks for a UTCTime.
    // What this attribute writes stays a UTCTime.
    Utils::DateTime decoded;
    decoded.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::DecodeBuffer")) return;
    const FILETIME ft = decoded.GetFileTime();
    SYSTEMTIME st{};
    // A time in 2049 goes on to ToString and its two-digit year; one in 2050 gets fourteen digits,
    // which ToFileTime accepts as well. If the conversion itself fails, the test is false and
    // ToString meets the same failure and reports it.
    if (FileTimeToSystemTime(&ft, &st) && (st.wYear < 1950 || st.wYear > 2049)) {
        // Beyond the years of a UTCTime the text keeps its four-digit year.
        text = platform::TimeText(st, platform::TimeTextForm::FourDigitYear).c_str();
        StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::DecodeBuffer");
        return;
    }
    ToString(&inner, ft);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::DecodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::DecodeBuffer");
}

// Joins the two halves into one number so that times compare directly: high 1 and low 0 give
// 4294967296. The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
static uint64_t Ticks(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

// The time comes from the text, so a malformed text fails here as a bad text and not as a time
// outside the validity.
void SigningTimeAttribute::CheckWithin(StatusHolder* status, const FILETIME& notBefore,
                                       const FILETIME& notAfter) const {
    StatusHolder inner;
    FILETIME ft{};
    ToFileTime(&inner, &ft);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::Verify")) return;
    // Both limits belong to the validity: a time equal to notBefore or notAfter passes, and one
    // tick beyond either fails.
    if (Ticks(ft) < Ticks(notBefore) || Ticks(ft) > Ticks(notAfter)) {
        StatusInfo::Create(status, kSignedOutsideValidity, __LINE__, "SigningTimeAttribute::Verify", text);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::Verify");
}

void SigningTimeAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    if (!verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "SigningTimeAttribute::Verify");
        return;
    }
    StatusHolder inner;
    FILETIME notBefore{}, notAfter{};
    // The limits are those of the signer's certificate as the verifier gives them; CheckWithin
    // then compares without needing a verifier and sets the final status itself.
    verifier->GetSignerValidity(&inner, &notBefore, &notAfter);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::Verify")) return;
    CheckWithin(status, notBefore, notAfter);
}

/*
 * Checks byte arrays, short strings, date-times, owning containers and shared constants at the
 * edges where their behaviour changes: inline against heap storage, null against empty, and
 * assignment from an object's own memory. A helper template compares addresses to tell where an
 * object keeps its bytes, which makes the 60-byte inline limit visible from outside. The date
 * cases build their values through the Windows time calls, and the container cases count
 * destructor runs to prove who owns the elements. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/ByteArray.h"
#include "utils/Collection.h"
#include "utils/Constants.h"
#include "utils/DateTime.h"
#include "utils/SmallString.h"
#include "platform/winbase.h"
#include "utils/Vector.h"
#include "utils/WideText.h"

namespace {

// True when data points into the object's own bytes, that is, into the sizeof object bytes from
// its address; a heap block lies outside that range.
template <typename T>
bool Inline(const T& object, const void* data) {
    auto* p = static_cast<const char*>(data);
    auto* o = reinterpret_cast<const char*>(&object);
    return p >= o && p < o + sizeof object;
}

TEST(ByteArray, InlineUpTo60BytesAndHeapBeyond) {
    std::vector<uint8_t> bytes(100);
    // Each byte holds its own index, so a later value tells which source offset it came from.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)i;

    Utils::ByteArray a(bytes.data(), 60);
    EXPECT_TRUE(Inline(a, a.Data()));
    Utils::ByteArray b(bytes.data(), 61);
    EXPECT_FALSE(Inline(b, b.Data()));

    Utils::ByteArray c(bytes.data(), 100);
    const BYTE* block = c.Data();
    // The source starts one byte in, so from here Data()[i] is i + 1, and the 50 expected at index
    // 49 below follows from that.
    c.Set(80, bytes.data() + 1);  // reuses the block
    EXPECT_EQ(c.Data(), block);
    EXPECT_EQ(c.Data()[0], 1);
    c.Resize(50);  // back inside the object, prefix kept
    EXPECT_TRUE(Inline(c, c.Data()));
    EXPECT_EQ(c.Length(), 50u);
    EXPECT_EQ(c.Data()[49], 50);
    // Before the cut to 50, index 50 held 51; growing again must give zero there, not that old
    // value.
    c.Resize(200);  // grows: prefix kept, the rest zero
    EXPECT_EQ(c.Data()[49], 50);
    EXPECT_EQ(c.Data()[50], 0);
    EXPECT_EQ(c.Data()[199], 0);
    // Growing for a caller that writes the new bytes keeps the prefix too,
    // into the object and out of it; inline bytes are still zero.
    c.ResizeForOverwrite(40);
    // Index 44 held 45 before the cut to 40, so reading 0 shows that inline growth clears what an
    // earlier, longer content left.
    c.ResizeForOverwrite(45);
    EXPECT_TRUE(Inline(c, c.Data()));
    EXPECT_EQ(c.Data()[39], 40);
    EXPECT_EQ(c.Data()[44], 0);
    // Only the kept prefix is checked after growth onto the heap; the contents of the new bytes
    // are the caller's to write.
    c.ResizeForOverwrite(300);
    EXPECT_FALSE(Inline(c, c.Data()));
    EXPECT_EQ(c.Length(), 300u);
    EXPECT_EQ(c.Data()[0], 1);
    EXPECT_EQ(c.Data()[39], 40);

    Utils::ByteArray empty;
    EXPECT_EQ(empty.Data(), nullptr);
    Utils::ByteArray fromNull(nullptr, 10);
    EXPECT_EQ(fromNull.Length(), 0u);
}

TEST(ByteArray, NewArraysWithALengthAreZeroFilled) {
    // One length on each side of the inline limit, so both kinds of storage are checked for
    // zeroes.
    Utils::ByteArray a(100), b(10);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(a.Data()[i], 0);
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(b.Data()[i], 0);
    Utils::ByteArray c;
    // Set with a null source gives a zeroed array of that length, unlike the constructor taking
    // null and a length, which gives an empty one.
    c.Set(20, nullptr);
    EXPECT_EQ(c.Length(), 20u);
    EXPECT_EQ(c.Data()[19], 0);
}

TEST(ByteArray, CopyEqualityHexReverse) {
    const BYTE x[] = {0x0A, 0xFF};
    Utils::ByteArray a(x, 2);
    EXPECT_EQ(a.ToHex().Str(), "0AFF");
    EXPECT_EQ(a.ToString().Str(), "0AFF");
    // An empty array yields a string whose Text() is null, not a pointer to "".
    EXPECT_EQ(Utils::ByteArray().ToHex().Text(), nullptr);
    Utils::ByteArray b = a;
    EXPECT_TRUE(a == b);
    b.Reverse();
    EXPECT_EQ(b.ToHex().Str(), "FF0A");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(Utils::ByteArray() == Utils::ByteArray());
    EXPECT_FALSE(Utils::ByteArray(x, 1) == a);
    std::vector<uint8_t> big(300, 7);
    Utils::ByteArray h(big);
    Utils::ByteArray h2;
    // The 300 bytes are on the heap, so the assignment must copy them into a block of its own; a
    // shared block would be owned twice.
    h2 = h;
    EXPECT_TRUE(h2 == h);
    EXPECT_NE(h2.Data(), h.Data());
    // The source lies in the very block that the new length of 10 no longer needs, so the bytes
    // must be read before that block is given up.
    h2.Set(10, h2.Data() + 5);  // from its own storage
    EXPECT_EQ(h2.Length(), 10u);
    EXPECT_EQ(h2.Data()[9], 7);
}

TEST(SmallString, InlineHeapAndEmpty) {
    // The limit of 60 counts characters without the terminator.
    std::string s60(60, 'a'), s61(61, 'b');
    Utils::SmallString a(s60.c_str()), b(s61.c_str());
    EXPECT_TRUE(Inline(a, a.Text()));
    EXPECT_FALSE(Inline(b, b.Text()));
    EXPECT_EQ(b.Length(), 61u);
    EXPECT_EQ(b.Str(), s61);
    Utils::SmallString empty;
    // An empty string has a null Text() but a usable CStr(), and it compares equal to null, to ""
    // and to another empty string.
    EXPECT_EQ(empty.Text(), nullptr);
    EXPECT_STREQ(empty.CStr(), "");
    EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
    EXPECT_TRUE(empty == "");
    EXPECT_TRUE(empty == Utils::SmallString());
    EXPECT_FALSE(empty != "");
    EXPECT_EQ(Utils::SmallString(static_cast<const char*>(nullptr)).Length(), 0u);
}

TEST(SmallString, FormatCompareAssign) {
    Utils::SmallString f;
    f.Format("%s-%d", "abc", 42);
    EXPECT_TRUE(f == Utils::SmallString("abc-42"));
    EXPECT_TRUE(f == "abc-42");
    // "abc-4" is a prefix of the value, so the comparison must look past the shorter text's end.
    EXPECT_TRUE(f != "abc-4");
    EXPECT_TRUE(f.StartsWith("abc"));
    EXPECT_FALSE(f.StartsWith("abd"));
    std::string longer(500, 'z');
    f.Format("%s", longer.c_str());  // never cut
    EXPECT_EQ(f.Length(), 500u);
    f.Format(nullptr);  // does nothing
    EXPECT_EQ(f.Length(), 500u);
    Utils::SmallString g;
    // The length comes first and bounds the copy, so only "abc" is taken from the six characters.
    g.Assign(3, "abcdef");
    EXPECT_EQ(g.Str(), "abc");
    // With a null source the length is still set; the contents are not checked here.
    g.Assign(4, nullptr);
    EXPECT_EQ(g.Length(), 4u);
    g = g;
    g = "x";
    g = g.Text();  // from its own storage
    EXPECT_EQ(g.Str(), "x");
}

TEST(SmallString, WideTextKeepsItsRealByteLength) {
    Utils::SmallString s;
    // These 27 UTF-16 units become 32 bytes: ô, ç and ã take two each and € takes three, so
    // Length() must count bytes, not units.
    s.AssignWide(u"Assinatura Eletrônica ção €");
    EXPECT_EQ(s.Str(), "Assinatura Eletrônica ção €");
    EXPECT_EQ(s.Length(), std::string("Assinatura Eletrônica ção €").size());
    s.AssignWide(u"\U0001F600");  // a surrogate pair
    EXPECT_EQ(s.Str(), "\xF0\x9F\x98\x80");
    s.AssignWide(nullptr);
    EXPECT_EQ(s.Length(), 0u);
    Utils::SmallString w;
    EXPECT_FALSE(Utils::WideToMultiByte(nullptr, w));
    EXPECT_TRUE(Utils::WideToMultiByte(u"ok", w));
    EXPECT_EQ(w.Str(), "ok");
}

// Builds a tick value, in units of 100 ns since 1601, through the platform's own calendar
// conversion. The 0 after the month is the day of the week, which SystemTimeToFileTime ignores.
uint64_t FileTimeOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, ms};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return Utils::DateTime::FromFileTime(ft);
}

// Text is day first, and milliseconds appear only when they are not zero, padded to three digits:
// 7 gives ".007". Value 0 prints as the start of 1601, and 116444736000000000 is the Unix epoch in
// the same units.
TEST(DateTime, TextForm) {
    struct Case {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "01/01/1601 00:00:00"},
        {FileTimeOf(2026, 12, 18, 9, 5, 7, 0), "18/12/2026 09:05:07"},
        {FileTimeOf(2026, 12, 18, 9, 5, 7, 999), "18/12/2026 09:05:07.999"},
        {FileTimeOf(2000, 2, 29, 23, 59, 59, 7), "29/02/2000 23:59:59.007"},
        {116444736000000000ull, "01/01/1970 00:00:00"},
    };
    for (const auto& c : cases) {
        Utils::DateTime t(c.value);
        EXPECT_EQ(t.ToString().Str(), c.text);
    }
    std::ostringstream os;
    os.fill('*');
    Utils::DateTime(1).Print(os);
    EXPECT_EQ(os.fill(), '*');  // the stream's fill is restored
}

TEST(DateTime, ClockAndComparison) {
    Utils::DateTime now, utc, unset;
    now.SetToLocalTime();
    utc.SetToSystemTime();
    EXPECT_TRUE(now.IsSet());
    EXPECT_GT(utc.GetValue(), FileTimeOf(2020, 1, 1, 0, 0, 0, 0));
    EXPECT_TRUE(unset < utc);
    // Clearing must bring the value back to that of a default-constructed one, which also sorts
    // before a real time.
    utc.Clear();
    EXPECT_TRUE(utc == unset);
    EXPECT_FALSE(Utils::Constants::NoTime().IsSet());
    // 2021 is not a leap year, so 29 February must be refused instead of rolling over to March.
    SYSTEMTIME bad{2021, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

// Element for the container tests: its destructor adds one to a counter owned by the test, which
// must therefore outlive the container.
struct Item : Utils::Identifiable<Item> {
    Item(const char* oid, int v, int* destroyed) : Identifiable(oid), value(v), destroyed(destroyed) {}
    ~Item() { ++*destroyed; }
    int value;
    int* destroyed;
};

TEST(Vector, OwnsItsElements) {
    int destroyed = 0;
    {
        Utils::GenericVector<Item> v;
        v.Add(new Item("1.2", 1, &destroyed));
        v.Add(new Item("1.3", 2, &destroyed));
        EXPECT_EQ(v.Size(), 2u);
        EXPECT_EQ(v.At(1)->value, 2);
        EXPECT_EQ(v.At(2), nullptr);  // at the size
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(Collection, KeepsInsertionOrderAndReplacesInPlace) {
    int destroyed = 0;
    Utils::Collection<Item> c;
    // The identifiers are deliberately out of sorted order, so a container that walked by key
    // would fail the comparison below.
    const char* oids[] = {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4",
                          "1.2.840.113549.1.9.16.2.47", "0.4.0.1733.2.1", "2.5.29.14"};
    int n = 0;
    for (const char* oid : oids) c.Add(new Item(oid, n++, &destroyed));
    std::vector<std::string> walked;
    for (Item* item : c) walked.push_back(item->GetOid().Str());
    EXPECT_EQ(walked, std::vector<std::string>(std::begin(oids), std::end(oids)));

    // Adding an identifier that is already there destroys the old element at once and puts the new
    // one at the same index, so the size stays 6.
    c.Add(new Item("1.2.840.113549.1.9.5", 99, &destroyed));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(c.Size(), 6u);
    EXPECT_EQ(c.At(1)->value, 99);
    EXPECT_EQ(c.Find("1.2.840.113549.1.9.5")->value, 99);
    EXPECT_EQ(c.Find("9.9"), nullptr);

    // Removing the element at index 2 moves the later ones down, so value 3 is now there, and
    // lookup by identifier must still find the last one.
    EXPECT_TRUE(c.Remove("1.2.840.113549.1.9.4"));
    EXPECT_EQ(c.Size(), 5u);
    EXPECT_EQ(c.Find("2.5.29.14")->value, 5);
    EXPECT_EQ(c.At(2)->value, 3);
    c.Clear();
    // Seven elements were made: one was replaced, one removed and five cleared.
    EXPECT_EQ(destroyed, 7);
}

TEST(Constants, Values) {
    EXPECT_EQ(Utils::Constants::NoContent().Length(), 0u);
    EXPECT_EQ(Utils::Constants::NoExternalContent().Length(), 0u);
    // Both are empty, yet they must be two objects, so that they can be told apart by address.
    EXPECT_NE(&Utils::Constants::NoContent(), &Utils::Constants::NoExternalContent());
    EXPECT_TRUE(Utils::Constants::EmptyString() == "");
    EXPECT_TRUE(Utils::Constants::IdData() == "1.2.840.113549.1.7.1");
    EXPECT_TRUE(Utils::Constants::IdSignedData() == "1.2.840.113549.1.7.2");
    EXPECT_TRUE(Utils::Constants::IdCtTSTInfo() == "1.2.840.113549.1.9.16.1.4");
    EXPECT_TRUE(Utils::Constants::IdKpClientAuth() == "1.3.6.1.5.5.7.3.2");
    EXPECT_TRUE(Utils::Constants::IdKpTimeStamping() == "1.3.6.1.5.5.7.3.8");
}

}  // namespace

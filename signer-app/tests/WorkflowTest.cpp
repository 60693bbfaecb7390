// The workflow text and the small text rules of the wizard and the
// certificate detail.
#include "Certdetail.h"
#include "HexText.h"
#include "Main.h"
#include "SignatureFile.h"
#include "Workflow.h"

#include <gtest/gtest.h>

namespace {

// TagValue reads from the first pair of tags, so a second <A> is ignored. A missing close tag, or
// one that stands before the open tag, gives an empty text. A missing open tag does not: positions
// count from 1, so with the one-letter name A the value starts at the third character.
TEST(WorkflowText, TagValueRules) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {
        {"<BODY>Olá</BODY>", "BODY", "Olá"},
        {"x<A>1</A><A>2</A>", "A", "1"},
        {"<A>sem fim", "A", ""},
        {"</A>antes<A>depois", "A", ""},      // close tag before the open tag
        {"123456789</A>", "A", "3456789"},   // no open tag: from position length(NAME) + 2
        {"<A></A>", "A", ""},
        {"", "A", ""},
        {"<COUNT>2</COUNT>", "COUNT", "2"},
    };
    // Both sides are converted from UTF-8, so "Olá" compares as text and not byte by byte, and the
    // input is printed to tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(TagValue(QString::fromUtf8(c.text), c.name), QString::fromUtf8(c.value)) << c.text;
}

// Zeros at the start and all characters that are not digits go away, so a number of zeros alone
// ends up as empty as one without digits.
TEST(WorkflowText, NormalizeDigits) {
    EXPECT_EQ(NormalizeDigits("012.345.678-90"), "1234567890");
    EXPECT_EQ(NormalizeDigits("00012345678909"), "12345678909");
    EXPECT_EQ(NormalizeDigits(""), "");
    EXPECT_EQ(NormalizeDigits("000"), "");
    EXPECT_EQ(NormalizeDigits("abc"), "");
    // The zeros are dropped from the raw text, before the other characters are: "0a0 1" loses its
    // first zero, then the letter and the space, and keeps "01". Removing the other characters
    // first would give "1".
    EXPECT_EQ(NormalizeDigits("0a0 1"), "01");  // only leading zeros are dropped
}

// The input is year, month, day, hour, minute and second, two digits each, and the date comes out
// day first. The separators stay when digits are lacking, except for an empty input, which gives
// an empty text.
TEST(WorkflowText, SigningTimeText) {
    EXPECT_EQ(SigningTimeText("261218093015"), "18/12/26   09:30:15");
    EXPECT_EQ(SigningTimeText(""), "");
    // A short text gives only what it holds, never more.
    EXPECT_EQ(SigningTimeText("2612"), "/12/26   ::");
}

// The blocks stand out of order and come back by INDEX. The index is matched as text, so "01" does
// not count as 1, and 9 is left out because no block bears 3 to 8.
TEST(WorkflowText, PendingRecipientsInIndexOrder) {
    const QString block =
        "<RECEPIENT><INDEX>2</INDEX><NAME>Bruno</NAME><CPF>222</CPF></RECEPIENT>"
        "<RECEPIENT><INDEX>1</INDEX><NAME>Ana</NAME><CPF>111</CPF><EMAIL>ana@exemplo.br</EMAIL>"
        "<ORIGEM>Davro</ORIGEM></RECEPIENT>"
        "<RECEPIENT><INDEX>01</INDEX><NAME>Zero</NAME></RECEPIENT>"
        "<RECEPIENT><INDEX>9</INDEX><NAME>Longe</NAME></RECEPIENT>";
    auto r = PendingRecipients(block);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "Ana");
    EXPECT_EQ(r[0].email, "ana@exemplo.br");
    EXPECT_EQ(r[0].origem, "Davro");
    EXPECT_EQ(r[1].name, "Bruno");
}

// Two blocks with index 1 both stay, in the order of the text. The empty block closes the list, so
// C is not reported although its index would fit.
TEST(WorkflowText, EmptyRecipientEndsTheListAndDuplicatesBothCount) {
    const QString block =
        "<RECEPIENT><INDEX>1</INDEX><NAME>A</NAME></RECEPIENT>"
        "<RECEPIENT><INDEX>1</INDEX><NAME>B</NAME></RECEPIENT>"
        "<RECEPIENT></RECEPIENT>"
        "<RECEPIENT><INDEX>3</INDEX><NAME>C</NAME></RECEPIENT>";
    auto r = PendingRecipients(block);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "A");
    EXPECT_EQ(r[1].name, "B");
}

// COUNT is only an upper limit: a million announced texts give two tabs, since TEXT_3 is absent
// and TEXT_4 behind that gap is not taken. A count that is no number or is negative gives no tabs,
// even with a text present.
TEST(WorkflowText, TermsCountIsCappedByTheTextsPresent) {
    auto tabs = TermsTabs("<COUNT>1000000</COUNT><TEXT_1_NAME>Termo</TEXT_1_NAME><TEXT_1>Aceito.</TEXT_1>"
                          "<TEXT_2>Dois</TEXT_2><TEXT_4>quatro</TEXT_4>");
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].caption, "Termo");
    EXPECT_EQ(tabs[0].text, "Aceito.");
    EXPECT_EQ(tabs[1].text, "Dois");
    EXPECT_TRUE(TermsTabs("<COUNT>x</COUNT><TEXT_1>a</TEXT_1>").empty());
    EXPECT_TRUE(TermsTabs("<COUNT>-3</COUNT>").empty());
}

// Builds the DER from the inside out, because each length byte counts content that must be
// finished first. The lengths are single bytes in short form, which ends at 127: the outer body
// takes 15 bytes besides the text, so the text may have at most 112.
QByteArray ContentInfo(const std::string& text, uint8_t contentTag) {
    // SEQUENCE { OID 1.2.840.113549.1.7.1, [0] { <tag> text } }
    std::vector<uint8_t> inner;
    inner.push_back(contentTag);
    inner.push_back(static_cast<uint8_t>(text.size()));
    inner.insert(inner.end(), text.begin(), text.end());
    std::vector<uint8_t> explicit0{0xA0, static_cast<uint8_t>(inner.size())};
    explicit0.insert(explicit0.end(), inner.begin(), inner.end());
    std::vector<uint8_t> body{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    body.insert(body.end(), explicit0.begin(), explicit0.end());
    std::vector<uint8_t> all{0x30, static_cast<uint8_t>(body.size())};
    all.insert(all.end(), body.begin(), body.end());
    return QByteArray(reinterpret_cast<const char*>(all.data()), static_cast<qsizetype>(all.size()));
}

TEST(WorkflowText, TextFromTheContentInfoStartsAtTheFirstLessThan) {
    EXPECT_EQ(WorkflowTextFromContentInfo(ContentInfo("xx<BODY>Oi</BODY>", 0x04)), "<BODY>Oi</BODY>");
    EXPECT_EQ(WorkflowTextFromContentInfo(ContentInfo("sem marcas", 0x04)), "");
    // The SEQUENCE announces five content bytes and only one follows.
    EXPECT_EQ(WorkflowTextFromContentInfo(QByteArray("\x30\x05\x06", 3)), "");  // truncated
    EXPECT_EQ(WorkflowTextFromContentInfo(QByteArray()), "");
}

TEST(DetailText, HexAndNames) {
    BYTE serial[] = {0x01, 0x02, 0xAB};  // least significant byte first
    CRYPT_INTEGER_BLOB blob{3, serial};
    // The serial is shown from its last byte to its first, while HexEncode below keeps the order
    // of the same three bytes.
    EXPECT_EQ(HexSerial(blob), "AB0201");
    EXPECT_EQ(HexEncode(serial, 3), "0102AB");
    EXPECT_EQ(GroupHex("0123456789ABCDEF01"), "0123 4567 89AB CDEF 01");
    EXPECT_EQ(GroupHex("0123"), "0123");
    EXPECT_EQ(GroupHex(""), "");
    QString v, e;
    // The first output gets the short name and the second the name with the identifier. An
    // identifier without a known name is returned unchanged as the short text.
    SignatureAlgorithmText("1.2.840.113549.1.1.5", &v, &e);
    EXPECT_EQ(v, "Sha1 RSA");
    EXPECT_EQ(e, "Sha1 RSA (1.2.840.113549.1.1.5)");
    SignatureAlgorithmText("1.2.840.113549.1.1.11", &v, &e);
    EXPECT_EQ(v, "1.2.840.113549.1.1.11");
    SignatureAlgorithmText("1.3.14.3.2.29", &v, &e);
    EXPECT_EQ(v, "Sha1 RSA");
    SignatureAlgorithmText("1.2", &v, &e);
    EXPECT_EQ(v, "1.2");
    EXPECT_EQ(ExtensionCaption("2.5.29.15"), "Key Usage");
    EXPECT_EQ(ExtensionCaption("2.5.29.17"), "");  // subject alternative name: no row
    // The number after 2.16.76.1.2 decides the type, here 3 for A3 and 101 for S1, and it is found
    // inside a longer text too. 303 and foreign identifiers give an empty type.
    EXPECT_EQ(IcpTypeFromPolicyText("[1]Política=2.16.76.1.2.3.99"), "A3");
    EXPECT_EQ(IcpTypeFromPolicyText("2.16.76.1.2.101.1"), "S1");
    EXPECT_EQ(IcpTypeFromPolicyText("2.16.76.1.2.303.1"), "");
    EXPECT_EQ(IcpTypeFromPolicyText("1.2.3"), "");
}

TEST(DetailText, FileTimeToText) {
    // 2026-12-18 09:05:07 UTC
    const uint64_t secs = 1797584707ULL + 11644473600ULL;
    const uint64_t ticks = secs * 10000000ULL;
    // The first cast keeps the low 32 bits and the shift brings down the high ones, in the order
    // of the structure's fields.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_EQ(FileTimeToText(ft), "18/12/2026 09:05:07");
}

// The data must begin with the PDF mark and end exactly in %%EOF. One closing NUL is tolerated,
// but a line break after the mark is not, and short or null input is refused.
TEST(Names, IsPdfAndExtensions) {
    const char pdf[] = "%PDF-1.4 ... %%EOF";
    EXPECT_TRUE(IsPdf(reinterpret_cast<const BYTE*>(pdf), sizeof pdf - 1));
    EXPECT_TRUE(IsPdf(reinterpret_cast<const BYTE*>(pdf), sizeof pdf));  // trailing NUL dropped
    const char pdfNl[] = "%PDF-1.4 ... %%EOF\n";
    EXPECT_FALSE(IsPdf(reinterpret_cast<const BYTE*>(pdfNl), sizeof pdfNl - 1));
    EXPECT_FALSE(IsPdf(reinterpret_cast<const BYTE*>("%PD"), 3));
    EXPECT_FALSE(IsPdf(nullptr, 0));
    // The last four characters count, dot included, so a text of three characters has no result.
    EXPECT_EQ(LastFourUpper("a.dvq"), ".DVQ");
    EXPECT_EQ(LastFourUpper("x.P7b"), ".P7B");
    EXPECT_EQ(LastFourUpper("abc"), "");
    EXPECT_EQ(LastFourUpper(""), "");
}

}  // namespace

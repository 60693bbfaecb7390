/*
 * Reads values out of a flat tagged text by plain string search, without building a tree. One
 * function cuts that text out of a DER value; the recipient and terms lists are built from blocks
 * of such text, with TagValue reading each field. No state is kept between calls, and input that
 * does not fit gives empty results instead of errors.
 */
#include "Workflow.h"

#include "platform/der.h"

#include <cstring>

QString TagValue(const QString& text, const QString& name) {
    const QString open = "<" + name + ">";
    const QString close = "</" + name + ">";
    // 1-based positions, 0 when absent, as the rule is written.
    const qsizetype p = text.indexOf(open) + 1;
    const qsizetype q = text.indexOf(close) + 1;
    // For INDEX opening the text with a one-character value, p is 1, start is 1 + 5 + 2 = 8 and q
    // is 9, so length is 1.
    const qsizetype start = p + name.size() + 2;
    const qsizetype length = q - start;
    if (q == 0 || length <= 0) return {};
    return text.mid(start - 1, length);
}

QString NormalizeDigits(const QString& text) {
    // The zero run ends at the first other character, even a separator: "0012" gives "12", but
    // "0.012" gives "012".
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('0')) ++i;
    QString out;
    for (; i < text.size(); ++i)
        if (text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) out += text[i];
    return out;
}

QString SigningTimeText(const QString& t) {
    if (t.isEmpty()) return {};
    // "210601120000" becomes "01/06/21   12:00:00". The separators are written even for missing
    // parts, so "2106" gives "/06/21   ::".
    return t.mid(4, 2) + "/" + t.mid(2, 2) + "/" + t.mid(0, 2) + "   " + t.mid(6, 2) + ":" + t.mid(8, 2) + ":" +
           t.mid(10, 2);
}

static QStringList RecipientBlocks(const QString& block) {
    static const QString kClose = QStringLiteral("</RECEPIENT>");
    QStringList blocks;
    QString rest = block;
    for (;;) {
        QString value = TagValue(rest, QStringLiteral("RECEPIENT"));
        if (value.isEmpty()) break;
        blocks << value;
        const qsizetype at = rest.indexOf(kClose);
        if (at < 0) break;
        // TagValue finds only the first block, so the text is cut just past its close tag before
        // the next search.
        rest = rest.mid(at + kClose.size());
    }
    return blocks;
}

std::vector<Recipient> PendingRecipients(const QString& recipientsBlock) {
    const QStringList blocks = RecipientBlocks(recipientsBlock);
    std::vector<Recipient> out;
    for (qsizetype i = 1; i <= blocks.size(); ++i) {
        for (const QString& b : blocks) {
            // The text must match exactly: "01" never equals "1". Blocks that share an INDEX each
            // get an entry, in text order.
            if (TagValue(b, "INDEX") != QString::number(i)) continue;
            out.push_back({TagValue(b, "INDEX"), TagValue(b, "CPF"), TagValue(b, "EMAIL"), TagValue(b, "ORIGEM"),
                           TagValue(b, "NAME")});
        }
    }
    return out;
}

std::vector<TermsTab> TermsTabs(const QString& textsBlock) {
    bool ok = false;
    int count = TagValue(textsBlock, "COUNT").toInt(&ok);
    if (!ok || count < 0) count = 0;
    std::vector<TermsTab> tabs;
    for (int n = 1; n <= count && n <= kMaxTermsTexts; ++n) {
        const QString key = "TEXT_" + QString::number(n);
        // The closing bracket in the search keeps TEXT_1 from matching TEXT_1_NAME or TEXT_10. A
        // tag that is present but empty still makes a tab.
        if (!textsBlock.contains("<" + key + ">")) break;
        tabs.push_back({TagValue(textsBlock, key + "_NAME"), TagValue(textsBlock, key)});
    }
    return tabs;
}

QString WorkflowTextFromContentInfo(const QByteArray& value) {
    der::Reader top(reinterpret_cast<const uint8_t*>(value.constData()), static_cast<size_t>(value.size()), true);
    der::Reader seq, oid, explicitContent;
    if (!top.Read(der::kSequence, seq) || !seq.Read(der::kOid, oid)) return {};
    bool present = false;
    if (!seq.ReadOptional(der::ContextTag(0, true), explicitContent, present) || !present) return {};
    der::Reader::Element content;
    if (!explicitContent.Next(content)) return {};
    const char* begin = reinterpret_cast<const char*>(content.whole);
    const char* end = begin + content.wholeSize;
    // The search starts at the element's first byte, and the text runs to the element's end.
    const char* lt = static_cast<const char*>(std::memchr(begin, '<', content.wholeSize));
    if (!lt) return {};
    return QString::fromUtf8(lt, static_cast<qsizetype>(end - lt));
}

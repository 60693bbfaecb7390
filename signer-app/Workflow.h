// The workflow text that a signature file may carry in an unsigned signer
// attribute: a flat, tag-structured text with the expected signers, the terms
// of agreement and the forwarding e-mail. Pure text functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The text between the first "<NAME>" and the first "</NAME>", empty when
// that span is empty or negative (see the workflow text rules: a missing open
// tag starts the span at length(NAME) + 2, a missing close tag gives empty).
QString TagValue(const QString& text, const QString& name);

// Leading '0' characters removed, then only the digits of the rest.
QString NormalizeDigits(const QString& text);

// YYMMDDhhmmss as "DD/MM/YY   hh:mm:ss"; empty for an empty input. A short
// input gives only the parts it holds.
QString SigningTimeText(const QString& compact);

struct Recipient {
    QString index, cpf, email, origem, name;
};

// The RECEPIENT blocks of a RECEPIENTS value that get a pending row, in
// INDEX order 1 .. count (count = blocks up to the first empty one); a block
// whose INDEX is not exactly the decimal text of a position gets none.
std::vector<Recipient> PendingRecipients(const QString& recipientsBlock);

// The largest number of terms tabs taken from a TEXTS block.
inline constexpr int kMaxTermsTexts = 64;

struct TermsTab {
    QString caption;
    QString text;
};

// The tabs of a TEXTS block: COUNT tabs (0 when not a number), stopping at the
// first TEXT_n that the block does not hold and at kMaxTermsTexts.
std::vector<TermsTab> TermsTabs(const QString& textsBlock);

// The text of a DER ContentInfo's content from its first '<' byte; empty
// when the value does not decode or holds no '<'.
QString WorkflowTextFromContentInfo(const QByteArray& value);

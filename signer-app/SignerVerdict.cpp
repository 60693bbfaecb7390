#include "SignerVerdict.h"

#include "marsibel/ResultCodes.h"

namespace {
constexpr int kNoCertificate = marsibel::result::NO_ASSOCIATED_CERTIFICATE;
constexpr int kNonIcpRoot = marsibel::result::ROOT_NOT_ICP;

// The status text without the line break that the library puts before its
// first entry.
QString Trimmed(const QString& statusText) {
    QString t = statusText;
    while (t.startsWith(QLatin1Char('\r')) || t.startsWith(QLatin1Char('\n'))) t.remove(0, 1);
    return t;
}
}  // namespace

SignerVerdict VerdictOf(const Lib::SignerRecord& s) {
    SignerVerdict v;
    if (s.signatureStatus < 0) {
        v.caption = QStringLiteral("Inválido");
        v.image = 1;
        const QString text = Trimmed(s.statusText);
        if (s.documentAbsent) {
            // Not a wrong signature: there is nothing here to check it
            // against. The library's line for the failed check (made
            // against no document) is left out, as it would read as one.
            v.detail = QString::fromUtf8(kDocumentAbsentText);
        } else if (s.signatureStatus == kNoCertificate && !text.isEmpty()) {
            // The library's own sentence says why nothing could be checked.
            v.detail = s.statusText;
        } else {
            v.detail = QStringLiteral("Assinatura inválida.");
            if (!text.isEmpty()) v.detail += QStringLiteral("\r\n") + text;
        }
        return v;
    }
    v.signatureValid = true;
    if (s.statusText.isEmpty()) {
        v.caption = QStringLiteral("Válido");
        v.image = 0;
        v.detail = QStringLiteral("Válido");
    } else {
        v.caption = QStringLiteral("Inválido");
        v.image = 1;
        v.detail = QStringLiteral("Inválido") + ": " + s.statusText + QStringLiteral(", porém a assinatura está válida.");
    }
    return v;
}

bool OnlyFaultIsNonIcpRoot(const Lib::SignerRecord& s) {
    if (s.signatureStatus < 0 || s.chainStatus != kNonIcpRoot || s.keyUsageStatus < 0 || s.crlStatus < 0) return false;
    const QString text = Trimmed(s.statusText);
    return text.isEmpty() || text == QStringLiteral("Certificado não-ICP");
}

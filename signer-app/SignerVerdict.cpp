#include "SignerVerdict.h"

#include "marsibel/ResultCodes.h"

namespace {
namespace result = marsibel::result;

// The status text without the line break that the library puts before its
// first entry.
QString Trimmed(const QString& statusText) {
    QString t = statusText;
    while (t.startsWith(QLatin1Char('\r')) || t.startsWith(QLatin1Char('\n'))) t.remove(0, 1);
    return t;
}

// Caption, image and detail of a signer whose signature check failed.
void FailedSignature(const Lib::SignerRecord& s, SignerVerdict* v) {
    v->caption = QStringLiteral("Inválido");
    v->image = 1;
    const QString text = Trimmed(s.statusText);
    if (s.documentAbsent) {
        // Not a wrong signature: there is nothing here to check it against.
        // The library's line for the failed check (made against no
        // document) is left out, as it would read as one.
        v->detail = QString::fromUtf8(kDocumentAbsentText);
    } else if (s.signatureStatus == result::NO_ASSOCIATED_CERTIFICATE && !text.isEmpty()) {
        // The library's own sentence says why nothing could be checked.
        v->detail = s.statusText;
    } else {
        v->detail = QStringLiteral("Assinatura inválida.");
        if (!text.isEmpty()) v->detail += QStringLiteral("\r\n") + text;
    }
}

// The workflow carrier is accepted under a root outside ICP-Brasil, and for
// that fault alone: an unsigned attribute never covers any other failure.
// The wizard writes chain 0 back into an accepted carrier's record, so such
// a record (chain passed, text "Certificado não-ICP") is judged as listed.
bool AcceptedCarrier(const Lib::SignerRecord& s) {
    Lib::SignerRecord listed = s;
    if (listed.chainStatus >= 0) listed.chainStatus = result::ROOT_NOT_ICP;
    return OnlyFaultIsNonIcpRoot(listed);
}

StatusRow ChainRow(int chainStatus) {
    if (chainStatus == result::ROOT_NOT_ICP) return {Lib::ErrorDescription(result::ROOT_NOT_ICP), 10};
    if (chainStatus == result::DONE || chainStatus == result::VALID) return {QStringLiteral("Válida"), 7};
    return {Lib::ErrorDescription(chainStatus), 9};
}

StatusRow CrlRow(int crlStatus) {
    if (crlStatus == result::DONE) return {QStringLiteral("Não realizada"), 10};
    if (crlStatus == result::VALID) return {QStringLiteral("Válida"), 7};
    return {Lib::ErrorDescription(crlStatus), 9};
}

StatusRow KeyUsageRow(int keyUsageStatus) {
    if (keyUsageStatus == result::DONE || keyUsageStatus == result::VALID) return {QStringLiteral("Válido"), 7};
    return {Lib::ErrorDescription(keyUsageStatus), 9};
}
}  // namespace

CertificateStatus CertificateStatusOf(int chainStatus, int crlStatus, int keyUsageStatus) {
    CertificateStatus c;
    c.chain = ChainRow(chainStatus);
    c.crl = CrlRow(crlStatus);
    c.keyUsage = KeyUsageRow(keyUsageStatus);
    const bool outsideIcp = chainStatus == result::ROOT_NOT_ICP;
    c.icp = chainStatus >= 0 ? QStringLiteral("Sim") : outsideIcp ? QStringLiteral("Não") : QStringLiteral("---");
    c.restricted = (chainStatus < 0 && !outsideIcp) || keyUsageStatus < 0;
    return c;
}

SignerVerdict VerdictOf(const Lib::SignerRecord& s, bool workflowCarrier) {
    SignerVerdict v;
    v.chainStatus = s.chainStatus;
    const bool accepted = workflowCarrier && AcceptedCarrier(s);
    if (s.signatureStatus < 0) {
        FailedSignature(s, &v);
    } else if (s.statusText.isEmpty() || accepted) {
        v.signatureValid = true;
        v.caption = QStringLiteral("Válido");
        v.image = 0;
        v.detail = QStringLiteral("Válido");
        if (accepted && s.chainStatus == result::ROOT_NOT_ICP) v.chainStatus = result::DONE;
    } else {
        v.signatureValid = true;
        v.caption = QStringLiteral("Inválido");
        v.image = 1;
        v.detail = QStringLiteral("Inválido") + ": " + s.statusText + QStringLiteral(", porém a assinatura está válida.");
    }
    v.certificate = CertificateStatusOf(v.chainStatus, s.crlStatus, s.keyUsageStatus);
    return v;
}

bool OnlyFaultIsNonIcpRoot(const Lib::SignerRecord& s) {
    if (s.signatureStatus < 0 || s.chainStatus != result::ROOT_NOT_ICP || s.keyUsageStatus < 0 || s.crlStatus < 0)
        return false;
    const QString text = Trimmed(s.statusText);
    return text.isEmpty() || text == QStringLiteral("Certificado não-ICP");
}

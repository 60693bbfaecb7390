// The wizard's certificate page (CertTabSheet): the user's certificates to
// sign with, each with its status.
#pragma once

#include "WizardPage.h"

// What the certificate page says when the user has no certificate to sign
// with: how to import one, and what the platform refused to read in "MY"
// (lines "<path>: <reason>").
QString NoCertificateText(const QStringList& refused);

class TCertPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TCertPage(TMainForm& form);

    TListView* CertListView;
    QPlainTextEdit* CertDetailMemo;

    void CertListViewClick();
    void CertListViewDblClick();
    // Lists the certificates of the user's store afresh.
    void FillCertList();
    // "Avançar": the selected certificate, when it may sign, becomes the
    // session's (its entry the session's chosen one); false otherwise.
    bool ConfirmSelectedCertificate();
    // Finds the certificate again in "MY" and takes the signing time; 1 when
    // found, else 0 after saying so.
    int ConfirmCertificate(const QString& holderName, const QString& publicKey, const QString& serialNumber);
};

// The wizard's two confirmation pages: the signature about to be made shown
// before "Assinar", for a co-signature (OldSigConfTabSheet) and for a first
// signature (NewSigConfTabSheet).
#pragma once

#include "WizardPage.h"

// Confirmation of a co-signature of the loaded signature file.
class TOldSigConfPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TOldSigConfPage(TMainForm& form);

    QLabel* OldCertLabel;
    QLabel* OldIssuerLabel;
    QLabel* OldTimeLabel;
    QLabel* OldLenLabel;
    QPlainTextEdit* OldSigMemo;

    // The chosen certificate's subject and issuer, the signing time and the file.
    void ShowSignature(const QString& subject, const QString& issuer, const QString& time, const QString& fileName);
    // "Assinar": the terms to agree to, then the co-signature.
    void CoSignature();
};

// Confirmation of a first signature of the chosen document.
class TNewSigConfPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TNewSigConfPage(TMainForm& form);

    QLabel* CertLabel;
    QLabel* IssuerLabel;
    QLabel* TimeLabel;
    QLabel* LenLabel;
    QLabel* DocImage;
    QPlainTextEdit* DocMemo;
    TImage* VisualizarImage;
    TLabel* VisualizarLabel;

    void ShowSignature(const QString& subject, const QString& issuer, const QString& time, const QString& fileName);
    // "Assinar": the first signature of the document as it was read.
    void FirstSignature();
    // "Visualizar": the document opened with the desktop's program.
    void VisualizarImageMouseUp();
};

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

    // The session's chosen certificate (subject and issuer), signing time,
    // file and its size.
    void ShowSignature();
    // "Assinar": the terms to agree to, then the co-signature; true once it
    // is made. The session's save name is then the loaded file's.
    bool CoSignature();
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

    void ShowSignature();
    // "Assinar": the first signature of the document as it was read; true
    // once it is made. The session's save name is then the document's.
    bool FirstSignature();
    // "Visualizar": the document opened with the desktop's program.
    void VisualizarImageMouseUp();
};

// The wizard's file page (SelectTabSheet): the document or signature file to
// work on, with a hint on the kind of file.
#pragma once

#include "WizardPage.h"

class QGroupBox;

class TSelectPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TSelectPage(TMainForm& form);

    QLineEdit* FileNameEdit;
    TImage* ProcurarImage0;
    TLabel* ProcurarLabel0;
    QGroupBox* DicaGroupBox;
    QPlainTextEdit* DicaMemo;

    // The open dialog's filter for the operation chosen.
    QString OpenFilter;

    // Any document may be signed (a first signature).
    void OfferAnyFile();
    // Only a signature file will do (co-signature, verification).
    void OfferSignatureFiles();
    // "Procurar": the open dialog; the file it chooses goes into the field
    // and, as the one it last chose, into the session.
    void ProcurarImage0MouseUp();
};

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

    // The open dialog's filter for the operation chosen, and the file the
    // dialog last chose (the save dialog starts from it).
    QString OpenFilter;
    QString OpenDialogFileName;

    // Any document may be signed (a first signature).
    void OfferAnyFile();
    // Only a signature file will do (co-signature, verification).
    void OfferSignatureFiles();
    // "Procurar": the open dialog.
    void ProcurarImage0MouseUp();
};

// The wizard's last page (EndTabSheet): the name to save the signature file
// under, then the file forwarded by e-mail.
#pragma once

#include "WizardPage.h"

class TEndPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TEndPage(TMainForm& form);

    QLineEdit* SaveEdit;
    TImage* ProcurarImage;
    TLabel* ProcurarLabel;

    // The session's proposed name in the name field (as the page opens).
    void ShowSaveName();
    // "Procurar": the save dialog.
    void Button1Click();
    // "Concluir": the signature saved under the name given; true once saved.
    bool SaveSignatureFile();
    // Offers the session's pending recipients (the one of the chosen
    // certificate's CPF aside) as the addresses to send the saved file to.
    void ForwardByEmail(const QString& savedPath);
};

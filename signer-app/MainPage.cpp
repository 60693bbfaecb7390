// The operation's choice: first signature, co-signature or verification.
#include "MainPage.h"

#include "Helpers.h"
#include "Main.h"

#include <QRadioButton>

using namespace wizard;

TMainPage::TMainPage(TMainForm& form) : TWizardPage(form, "MainTabSheet") {
    OpChoiceLabel =
        MakeLabel(this, QStringLiteral("Selecione o tipo de operação desejada: "), QRect(16, 16, 520, 20));
    NewSigRadioButton = MakeRadioButton(this, "NewSigRadioButton", 50);
    OldSigRadioButton = MakeRadioButton(this, "OldSigRadioButton", 80);
    VerSigRadioButton = MakeRadioButton(this, "VerSigRadioButton", 110);
    OldSigRadioButton->setChecked(true);
    // A programmatic check runs the click handler too, as the form library did.
    connect(NewSigRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) NewSigRadioButtonClick(); });
    connect(OldSigRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) OldSigRadioButtonClick(); });
    connect(VerSigRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) VerSigRadioButtonClick(); });
    // Enter on the operation choice moves on, as "Avançar".
    for (QRadioButton* r : {NewSigRadioButton, OldSigRadioButton, VerSigRadioButton})
        OnEnterKey(r, [this] { form_.GoButtonClick(); });
    SetCaptionFitted(NewSigRadioButton, QStringLiteral("Primeira Assinatura Digital"));
    SetCaptionFitted(VerSigRadioButton, QStringLiteral("Verificar e visualizar documento assinado digitalmente"));
    SetCaptionFitted(OldSigRadioButton, QStringLiteral("Assinar documento"));
    // The first signature is offered only when LAST_OP holds 1.
    NewSigRadioButton->setVisible(false);
}

void TMainPage::NewSigRadioButtonClick() { Session.CurrentOp = op::kFirstSignature; }
void TMainPage::OldSigRadioButtonClick() { Session.CurrentOp = op::kCoSignature; }
void TMainPage::VerSigRadioButtonClick() { Session.CurrentOp = op::kVerification; }

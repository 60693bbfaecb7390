// The confirmation pages: the rows of the signature about to be made, and
// the signing itself once the user presses "Assinar".
#include "ConfirmPages.h"

#include "Config.h"
#include "Forms.h"
#include "Helpers.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Texts.h"
#include "Viewers.h"
#include "Workflow.h"

#include <QComboBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <array>

using namespace wizard;

namespace {

// The rows of a confirmation page: certificate, issuer, signing time and
// size, each a caption and a value label that shows its whole text on hover.
void MakeConfirmationRows(QWidget* sheet, const std::array<QLabel**, 4>& values,
                          const std::array<const char*, 4>& names) {
    static const char* const kCaptions[] = {"Certificado:", "Emitido por:", "Data da assinatura:", "Tamanho:"};
    MakeLabel(sheet, QStringLiteral("Confirme os dados da assinatura:"), QRect(16, 8, 500, 20));
    for (size_t i = 0; i < values.size(); ++i) {
        const int y = 40 + 26 * static_cast<int>(i);
        MakeLabel(sheet, QString::fromUtf8(kCaptions[i]), QRect(16, y, 130, 20));
        *values[i] = MakeLabel(sheet, QString(), QRect(150, y, 550, 20), names[i]);
        ShowFullTextOnHover(*values[i]);
    }
}

// What both confirmation pages show of the session's signature.
struct SignatureShown {
    QString subject, issuer, time;
};

SignatureShown ShownOf(const SignatureSession& session) {
    return {Lib::SimpleDisplayName(session.SignerCert, false), Lib::SimpleDisplayName(session.SignerCert, true),
            SigningTimeText(session.SigningTime) + " GMT"};
}

void ShowSigningError(int code) {
    ShowMessage(QStringLiteral("Ocorreu um erro durante a assinatura.\n") + QString::number(code) + "\n" +
                Lib::ErrorDescription(code));
}

// Runs one of the session's signing calls with the policy chosen in the
// settings, the busy cursor shown while it works; says why when it made no
// signature. Whether it made one.
bool SignWithChosenPolicy(const TMainForm& form, SignatureSession& session,
                          int (SignatureSession::*sign)(const QString&, const QString&, uint32_t)) {
    SetBusyCursor(true);
    const int code = (session.*sign)(ConfigForm->PolicyIDComboBox->currentText(),
                                     ConfigForm->PolicyVersionComboBox->currentText(), form.SignCrlFlags());
    SetBusyCursor(false);
    const bool made = session.SignedBytes != nullptr;
    if (!made) ShowSigningError(code);
    return made;
}

}  // namespace

TOldSigConfPage::TOldSigConfPage(TMainForm& form) : TWizardPage(form, "OldSigConfTabSheet") {
    MakeConfirmationRows(this, {&OldCertLabel, &OldIssuerLabel, &OldTimeLabel, &OldLenLabel},
                         {"OldCertLabel", "OldIssuerLabel", "OldTimeLabel", "OldLenLabel"});
    MakeLabel(this, QStringLiteral("Arquivo:"), QRect(16, 144, 130, 20));
    OldSigMemo = MakeReadOnlyMemo(this, "OldSigMemo", QRect(150, 144, 550, 50));
    UseFormColour(OldSigMemo, &form_);
}

void TOldSigConfPage::ShowSignature() {
    const SignatureShown shown = ShownOf(Session);
    OldCertLabel->clear();
    OldIssuerLabel->clear();
    OldTimeLabel->setText(shown.time);
    OldLenLabel->setText(QString::number(Session.SigFileLen) + " bytes");
    if (!shown.subject.isEmpty()) OldCertLabel->setText(shown.subject);
    if (!shown.issuer.isEmpty()) OldIssuerLabel->setText(shown.issuer);
    SetMemoText(OldSigMemo, 2, Session.FileName);
}

bool TOldSigConfPage::CoSignature() {
    Session.ReleaseSignedBytes();
    if (Session.SigningTimeValue().isEmpty()) {
        ShowMessage(QStringLiteral("Ocorreu um erro durante a assinatura.\n") +
                    QStringLiteral("Horário da assinatura inválido."));
        return false;
    }
    if (!Session.TermsText.isEmpty()) {
        TextsForm->DontAgreeRadioButton->setChecked(true);
        SetBusyCursor(true);
        ExecWithPointer(TextsForm);
        SetBusyCursor(false);
        form_.repaint();
        if (TextsForm->DontAgreeRadioButton->isChecked()) return false;
    }
    bool made = false;
    if (Session.MsgHandle) made = SignWithChosenPolicy(form_, Session, &SignatureSession::CoSignature);
    // Proposed whatever the outcome: by default the co-signature is written
    // over the loaded file.
    Session.SaveName = Session.FileName;
    return made;
}

TNewSigConfPage::TNewSigConfPage(TMainForm& form) : TWizardPage(form, "NewSigConfTabSheet") {
    MakeConfirmationRows(this, {&CertLabel, &IssuerLabel, &TimeLabel, &LenLabel},
                         {"CertLabel", "IssuerLabel", "TimeLabel", "LenLabel"});
    DocImage = MakeLabel(this, QString(), QRect(16, 150, 32, 32), "DocImage");
    DocMemo = MakeReadOnlyMemo(this, "DocMemo", QRect(60, 150, 640, 50));
    UseFormColour(DocMemo, &form_);
    MakeButton(this, &VisualizarImage, &VisualizarLabel, "VisualizarImage", "VisualizarLabel",
               QStringLiteral("Visualizar"), QRect(600, 212, 100, 26));
    MakePictureButton(VisualizarImage, VisualizarLabel, &form_.Pictures, [this] { VisualizarImageMouseUp(); });
}

void TNewSigConfPage::ShowSignature() {
    const SignatureShown shown = ShownOf(Session);
    CertLabel->clear();
    IssuerLabel->clear();
    LenLabel->setText(QString::number(Session.DocLen) + " bytes");
    if (!shown.subject.isEmpty()) CertLabel->setText(shown.subject);
    if (!shown.issuer.isEmpty()) IssuerLabel->setText(shown.issuer);
    SetMemoText(DocMemo, 2, Session.FileName);
    QFileIconProvider icons;
    DocImage->setPixmap(icons.icon(QFileInfo(Session.FileName)).pixmap(32, 32));
    TimeLabel->setText(shown.time);
}

bool TNewSigConfPage::FirstSignature() {
    Session.ReleaseSignedBytes();
    bool made = false;
    if (Session.DocData && !Session.DocumentUnchanged()) {
        // The document was changed on disk after it was read: what would be
        // signed is no longer what the confirmation page shows.
        ShowMessage("Erro ao ler o arquivo:\n" + Session.FileName);
    } else {
        made = SignWithChosenPolicy(form_, Session, &SignatureSession::FirstSignature);
    }
    // The document's name, to which saving adds ".DVQ".
    Session.SaveName = Session.FileName;
    return made;
}

void TNewSigConfPage::VisualizarImageMouseUp() { viewers::OpenOrSayNoProgram(&form_, Session.FileName); }

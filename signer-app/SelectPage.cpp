// The file page: the file name field, its open dialog and the hint.
#include "SelectPage.h"

#include "Helpers.h"
#include "Main.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace wizard;

namespace {

// "*" is every file here ("*.*" would hide the names without a dot).
const QString kOpenFilterOp1 = QStringLiteral("Todos os arquivos|*|Arquivo Word|*.doc|Arquivo PDF|*.pdf");
// The hint below names PEM: the signature filter lists .pem and .p7s too.
const QString kOpenFilterOp2 = QStringLiteral(
    "Assinaturas digitais (*.DVQ,*.p7b,*.pem,*.p7s)|*.p7b;*.DVQ;*.pem;*.p7s|Assinatura Digital "
    "Quibrant(*.dvq)|*.dvq|Todos os arquivos|*");
const QString kSignedFileHint = QStringLiteral(
    "Documentos já assinados estão no formato PKCS#7, geralmente com extensões: p7b, DVQ, pem.");

}  // namespace

TSelectPage::TSelectPage(TMainForm& form) : TWizardPage(form, "SelectTabSheet") {
    MakeLabel(this, QStringLiteral("Arquivo:"), QRect(16, 16, 200, 20));
    FileNameEdit = MakeLineEdit(this, "FileNameEdit", 40);
    MakeButton(this, &ProcurarImage0, &ProcurarLabel0, "ProcurarImage0", "ProcurarLabel0", QStringLiteral("Procurar"),
               QRect(596, 40, 100, 26));
    MakePictureButton(ProcurarImage0, ProcurarLabel0, &form_.Pictures, [this] { ProcurarImage0MouseUp(); });
    DicaGroupBox = new QGroupBox(QStringLiteral("Dica"), this);
    DicaGroupBox->setGeometry(16, 90, 680, 90);
    DicaMemo = MakeReadOnlyMemo(DicaGroupBox, "DicaMemo", QRect(10, 22, 660, 58));
    UseFormColour(DicaMemo, &form_);
    // The field is the session's file name, whoever fills it (typing, the
    // open dialog, the command line).
    connect(FileNameEdit, &QLineEdit::textChanged, this, [this](const QString& name) { Session.FileName = name; });
    // Enter in the file field moves on, as "Avançar".
    OnEnterKey(FileNameEdit, [this] { form_.GoButtonClick(); });
}

void TSelectPage::OfferAnyFile() {
    SetMemoText(DicaMemo, 2, QStringLiteral("Pode ser assinado qualquer tipo de arquivo digital."));
    OpenFilter = kOpenFilterOp1;
}

void TSelectPage::OfferSignatureFiles() {
    SetMemoText(DicaMemo, 2, kSignedFileHint);
    OpenFilter = kOpenFilterOp2;
}

void TSelectPage::ProcurarImage0MouseUp() {
    QFileDialog dialog(&form_, QStringLiteral("Abrir"));
    dialog.setObjectName("OP");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtFilters(OpenFilter));
    ShowWholeColumns(&dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        Session.OpenDialogFileName = dialog.selectedFiles().first();
        FileNameEdit->setText(Session.OpenDialogFileName);
    }
    form_.repaint();
}

// The save page: the destination's name, its save dialog, the signature
// written and the saved file handed to the mail program.
#include "EndPage.h"

#include "Forms.h"
#include "Helpers.h"
#include "Main.h"
#include "Selectemail.h"
#include "SignatureFile.h"
#include "Viewers.h"
#include "Workflow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

using namespace wizard;

namespace {
// Description and pattern separated by bars; QtFilters turns this into the name filters that the
// Qt dialog takes.
const QString kSaveFilter = QStringLiteral("Assinatura Digital Quibrant(*.dvq)|*.dvq|");
}  // namespace

// SaveEdit and the two Procurar pointers are filled in here, each before the call that wires its
// handler, because those calls receive the widgets themselves.
TEndPage::TEndPage(TMainForm& form) : TWizardPage(form, "EndTabSheet") {
    MakeLabel(this, QStringLiteral("Fim do Processo de Assinatura"), QRect(16, 8, 500, 22));
    MakeLabel(this, QStringLiteral("Informar o nome do arquivo destino:"), QRect(16, 50, 500, 20));
    SaveEdit = MakeLineEdit(this, "SaveEdit", 74);
    MakeButton(this, &ProcurarImage, &ProcurarLabel, "ProcurarImage", "ProcurarLabel", QStringLiteral("Procurar"),
               QRect(596, 74, 100, 26));
    MakePictureButton(ProcurarImage, ProcurarLabel, &form_.Pictures, [this] { Button1Click(); });
    // Enter in the file field moves on, as "Avançar".
    OnEnterKey(SaveEdit, [this] { form_.GoButtonClick(); });
}

// Replaces whatever the field holds, including a name typed earlier.
void TEndPage::ShowSaveName() { SaveEdit->setText(Session.SaveName); }

// The checks run in order: name, extension, existing file, signature present. Each refusal returns
// false before anything is written, so the user can correct the field and try again.
bool TEndPage::SaveSignatureFile() {
    QString name = SaveEdit->text();
    if (name.trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Por favor, informe o nome do arquivo destino."));
        return false;
    }
    const QString ext = LastFourUpper(name);
    // A .P7B name is kept if the user agrees, and any other ending gets kDvq appended:
    // "contrato.txt" becomes "contrato.txt" plus kDvq, the old ending staying in the name.
    if (ext != kDvq) {
        if (ext == ".P7B") {
            if (!AskYesNo(QStringLiteral("A extensão definida para o arquivo não é padrão. O recomendado seria "
                                         "utilizar DVQ.\nDeseja continuar?")))
                return false;
        } else {
            name += kDvq;
            // The field shows the completed name, so the user sees what the file will really be
            // called even if a later step refuses.
            SaveEdit->setText(name);
        }
    }
    // Tested only after the extension is settled, so the question concerns the file that would
    // actually be replaced.
    if (QFileInfo::exists(name)) {
        QString ending;
        if (Session.CurrentOp == op::kCoSignature && name == Session.FileName)
            ending = QStringLiteral("\nSobrescrevê-lo resultará em um único arquivo, isto é,\na assinatura "
                                    "selecionada anteriormente será atualizada com a realizada neste "
                                    "momento\nSobrescrever?");
        else if (Session.CurrentOp == op::kCoSignature)
            ending = QStringLiteral("\nCaso este arquivo não corresponda com a assinatura escolhida "
                                    "inicialmente,\npode haver perda de informações\nSobrescrever?");
        else
            ending = QStringLiteral("\nSobrescrever?");
        if (!AskYesNo(QStringLiteral("Já existe um arquivo com o nome:\n") + name + ending)) return false;
    }
    if (!Session.SignedBytes || Session.SignedLen <= 0) {
        ShowMessage(QStringLiteral("Não há assinatura a ser salva."));
        return false;
    }
    // Both failures leave before the mail step, so only a file that was saved is forwarded.
    switch (Session.SaveSignedBytes(name)) {
    case SaveResult::OpenFailed:
        ShowMessage(QStringLiteral("Erro ao abrir o arquivo.\nPor favor, tente utilizar outro nome de arquivo."));
        return false;
    case SaveResult::WriteFailed:
        ShowMessage(QStringLiteral("Erro ao gravar o arquivo:\n") + name +
                    QStringLiteral("\nA assinatura não foi salva; o arquivo anterior foi mantido."));
        return false;
    case SaveResult::Ok:
        break;
    }
    ShowMessage(QStringLiteral("Assinatura salva.\n") + name);
    // From here the result is true whatever happens with the mail: a cancelled address choice or
    // an empty body doesn't undo the save.
    if (!Session.MailBody.isEmpty())
        ForwardByEmail(QFileInfo(name).absoluteFilePath());
    else
        ShowMessage(QStringLiteral("Campo 'Corpo de E-mail' (BODY) não encontrado no documento."));
    return true;
}

void TEndPage::Button1Click() {
    QFileDialog dialog(&form_, QStringLiteral("Salvar"));
    dialog.setObjectName("SaveDialog");
    // Qt's own widget dialog, chosen before the other properties are set because Qt expects this
    // option first; ShowWholeColumns below then works on the dialog the user sees.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the wizard asks itself
    dialog.setNameFilters(QtFilters(kSaveFilter));
    ShowWholeColumns(&dialog);
    const QString& chosen = Session.OpenDialogFileName;
    if (!chosen.isEmpty()) dialog.selectFile(chosen);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        QString name = dialog.selectedFiles().first();
        // Unlike SaveSignatureFile, this makes no exception for .P7B: a name picked with that
        // ending gets kDvq appended as well.
        if (LastFourUpper(name) != kDvq) name += kDvq;
        // Only the field changes here; writing is left to SaveSignatureFile. Cancelling the dialog
        // keeps the previous name.
        SaveEdit->setText(name);
    }
}

void TEndPage::ForwardByEmail(const QString& savedPath) {
    // The form is a single shared instance, so rows from an earlier use are removed first.
    SelectEmailForm->SignersListView->clear();
    // The one who has just signed is not offered: the first pending
    // recipient of the chosen certificate's CPF.
    const QString signerCpf = NormalizeDigits(Session.ChosenCert.cpf);
    // Limits the omission to one row: with pending recipients A, B, A and signer A, the list
    // offers B, A and then <OUTRO>.
    bool skipped = false;
    for (const Recipient& r : Session.PendingRecipients) {
        if (!skipped && NormalizeDigits(r.cpf) == signerCpf) {
            skipped = true;
            continue;
        }
        SelectEmailForm->SignersListView->AddItem(r.name, {r.email}, -1);
    }
    // Added even when nobody is pending, so row 0 exists for the selection that follows.
    SelectEmailForm->SignersListView->AddItem(QStringLiteral("<OUTRO>"), {QString()}, -1);
    SelectEmailForm->SignersListView->SelectRow(0);
    SelectEmailForm->exec();
    form_.repaint();
    // Cancelling is recognised by this marker in SelectedAddress, not by the result of exec().
    if (SelectEmailForm->SelectedAddress == QStringLiteral("@@@Cancelar")) return;
    viewers::SendSignatureByEmail(&form_, SelectEmailForm->SelectedAddress, Session.MailSubject, Session.MailBody,
                                  savedPath);
}

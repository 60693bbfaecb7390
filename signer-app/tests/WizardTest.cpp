// The wizard driven as a user would: picture buttons, typing, list rows and
// the answers to its modal dialogs.
#include "AppTestSupport.h"

#include "Certdetail.h"
#include "Config.h"
#include "Forms.h"
#include "Helpers.h"
#include "Internetoptions.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Passphrase.h"
#include "Progress.h"
#include "Selectemail.h"
#include "SignerVerdict.h"
#include "Sobre.h"
#include "Texts.h"

#include "HexText.h"
#include "marsibel/ResultCodes.h"
#include "platform/certstore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QHeaderView>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace apptest;

namespace {

// Decodes the text as UTF-8, so paths and messages built as std::string can be typed into widgets
// and compared with what the dialogs say, accents included.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Adds to the fixture two shortcuts that place the main form in the state left by a signing step,
// so that the end page can be tried without a key or an engine. The tests call StartForms
// themselves, because settings, files and certificates that the start-up reads have to be in place
// before it runs. The forms are globals, so a test that starts them more than once has to destroy
// them in between.
class WizardTest : public AppFixture {
protected:
    // Hands the main form a signature result, as a signing step leaves it.
    void GiveSignedBytes(const std::string& bytes) {
        // The previous result is released before the pointer is overwritten; otherwise a second
        // call in the same test would lose the earlier buffer.
        MainForm->Session.ReleaseSignedBytes();
        // The session takes over this buffer and the helper keeps no pointer to it. The bytes are
        // copied without a closing zero, so SignedLen is what tells their end: "nova assinatura"
        // gives 15 bytes and a SignedLen of 15.
        MainForm->Session.SignedBytes = static_cast<BYTE*>(std::malloc(bytes.size()));
        std::memcpy(MainForm->Session.SignedBytes, bytes.data(), bytes.size());
        MainForm->Session.SignedLen = static_cast<int>(bytes.size());
    }
    // Opens the end page as if operation op (1 a first signature, 2 a co-signature) had just
    // signed loadedName. The operation and the loaded name are set before the page is entered,
    // since the questions asked on saving depend on both. The save name is typed last, so that a
    // name proposed while the page opens cannot replace it.
    void GoToEndPage(int op, const QString& loadedName, const QString& saveName) {
        MainForm->Session.CurrentOp = op;
        MainForm->SelectTabSheet->FileNameEdit->setText(loadedName);
        MainForm->PageControl->SetActivePageIndex(6);
        MainForm->EndTabSheet->SaveEdit->setText(saveName);
    }
};

TEST_F(WizardTest, StartsOnTheOperationChoice) {
    StartForms();
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 0);
    EXPECT_EQ(MainForm->windowTitle(), QStringLiteral("Assistente de assinaturas digitais Quibrant"));
    EXPECT_TRUE(MainForm->MainTabSheet->OldSigRadioButton->isChecked());
    EXPECT_FALSE(MainForm->MainTabSheet->NewSigRadioButton->isVisible());
    EXPECT_FALSE(MainForm->VoltarImage->isVisible());
    EXPECT_FALSE(MainForm->BackButton->isVisible());
    EXPECT_EQ(MainForm->AvancarLabel->text(), QStringLiteral("Avançar"));
    // The window is expected to repeat the panel's left margin on its right side, plus 8 pixels.
    // With the panel at x 10 and 600 wide, that is 10 * 2 + 600 + 8 = 628.
    EXPECT_EQ(MainForm->width(), MainForm->TopPanel->x() * 2 + MainForm->TopPanel->width() + 8);
    EXPECT_EQ(MainForm->MainTabSheet->OldSigRadioButton->text(), QStringLiteral("Assinar documento"));
    // Without the engine in the application folder the start-up says so and runs on.
    if (!MainForm->AdapterLoaded) {
        // Looks for the message among those collected during start-up instead of comparing the
        // whole list, since other start-up messages may stand beside it.
        EXPECT_TRUE(startupMessages.contains(QStringLiteral("Erro ao carregar Pelorin.dll")));
    }
}

// Walks from page 0 to page 1 and back for the three operations and checks which tabs each one
// leaves visible. Operation 2 hides the first-signature confirmation (5), operation 1 hides the
// signers page (2) and the co-signature confirmation (4), and operation 3 hides none.
TEST_F(WizardTest, ForwardAndBackWithTheTabsOfEachOperation) {
    StartForms();
    // No choice is touched first, so this takes the one checked at start-up, the co-signature, and
    // CurrentOp has to come out as 2.
    Click(MainForm->AvancarImage);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    EXPECT_EQ(MainForm->Session.CurrentOp, 2);
    EXPECT_EQ(MainForm->OpLabel->text(), QStringLiteral("Assinar documento"));
    EXPECT_TRUE(MainForm->OpLabel->isVisible());
    EXPECT_TRUE(MainForm->VoltarImage->isVisible());
    EXPECT_FALSE(MainForm->PageControl->TabVisible(5));
    EXPECT_TRUE(MainForm->PageControl->TabVisible(2));
    Click(MainForm->VoltarLabel);  // the label shares the image's handlers
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 0);
    EXPECT_FALSE(MainForm->VoltarImage->isVisible());
    EXPECT_FALSE(MainForm->OpLabel->isVisible());

    MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
    EXPECT_EQ(MainForm->Session.CurrentOp, 3);  // the click handler runs at once
    Click(MainForm->AvancarImage);
    EXPECT_EQ(MainForm->OpLabel->text(), QStringLiteral("Verificar e visualizar documento assinado digitalmente."));
    // The index is streamed into the failure text, because the loop would otherwise not tell which
    // of the seven tabs was hidden.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(MainForm->PageControl->TabVisible(i)) << i;
    Click(MainForm->VoltarImage);

    // The hidden first-signature choice (selected by LAST_OP 1).
    MainForm->MainTabSheet->NewSigRadioButton->setChecked(true);
    // The radio button is checked by code, which works although it is not visible; a click by
    // mouse could not reach it.
    Click(MainForm->AvancarImage);
    EXPECT_EQ(MainForm->Session.CurrentOp, 1);
    EXPECT_EQ(MainForm->OpLabel->text(), QStringLiteral("Primeira Assinatura Digital"));
    EXPECT_EQ(MainForm->SelectTabSheet->DicaMemo->toPlainText(),
              QStringLiteral("Pode ser assinado qualquer tipo de arquivo digital."));
    // A first signature has no earlier signers to show and is confirmed on page 5, so pages 2 and
    // 4 drop out of its road.
    EXPECT_FALSE(MainForm->PageControl->TabVisible(2));
    EXPECT_FALSE(MainForm->PageControl->TabVisible(4));
    EXPECT_TRUE(MainForm->PageControl->TabVisible(5));
}

// Going forward from the file page checks the name first and then the file: an empty field and a
// path that does not exist have messages of their own, and both leave the wizard on page 1.
TEST_F(WizardTest, FileChoiceMessages) {
    StartForms();
    Click(MainForm->AvancarImage);
    // Messages collected so far are dropped, so that the count of one below belongs to the next
    // click alone.
    answers->Clear();
    answers->grabNext = "message-select-file";
    Click(MainForm->AvancarImage);
    Pump();
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("Por favor, selecione um arquivo."));
    const QString missing = Q(profile->Path("nada.dvq"));
    MainForm->SelectTabSheet->FileNameEdit->setText(missing);
    Click(MainForm->AvancarImage);
    // The list was not cleared after the first message, so the count is now 2 and the new text is
    // at index 1.
    ASSERT_EQ(answers->Messages().size(), 2);
    EXPECT_EQ(answers->Messages()[1], "O arquivo " + missing + QStringLiteral(" não existe"));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
}

// An empty file is a valid document for a first signature. The wizard has to tell "read, with no
// bytes" from "nothing read", which it does by the pointer and not by the length.
TEST_F(WizardTest, EmptyFileIsReadAsAZeroLengthDocument) {
    StartForms();
    MainForm->MainTabSheet->NewSigRadioButton->setChecked(true);
    Click(MainForm->AvancarImage);
    testsupport::WriteText(profile->Path("vazio.txt"), "");
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(profile->Path("vazio.txt")));
    Click(MainForm->AvancarImage);
    // Page 3 follows page 1 directly, since a first signature skips the signers page.
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 3);
    // This has to stop the test on failure, because DocData[0] is read below. With a length of 0
    // the buffer still holds one readable byte, a zero, just past the document's end.
    ASSERT_NE(MainForm->Session.DocData, nullptr);
    EXPECT_EQ(MainForm->Session.DocLen, 0);
    EXPECT_EQ(MainForm->Session.DocData[0], 0);
    // Back from the certificate page of a first signature goes to page 1.
    Click(MainForm->VoltarImage);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
}

// The document is mapped when read on page 1; edited on disk before
// "Assinar", it is not signed: the confirmed size and bytes are gone.
TEST_F(WizardTest, ADocumentEditedAfterReadingIsNotSigned) {
    // Signing must use the content that was confirmed. The file grows from 15 bytes to 33 between
    // reading and "Assinar", so the step has to end with the read error, no result and the page
    // unchanged.
    StartForms();
    MainForm->MainTabSheet->NewSigRadioButton->setChecked(true);
    Click(MainForm->AvancarImage);
    const std::string doc = profile->Path("contrato.txt");
    testsupport::WriteText(doc, "Contrato lido.\n");
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(doc));
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kCert);
    ASSERT_NE(MainForm->Session.DocData, nullptr);
    testsupport::WriteText(doc, "Contrato lido e alterado depois.\n");
    // Jumps over the certificate page without choosing a certificate. That the read error is the
    // sole message below therefore also shows that the document is checked before a missing
    // certificate could be complained about.
    MainForm->PageControl->SetActivePageIndex(page::kNewSigConf);
    answers->Clear();
    Click(MainForm->AvancarImage);  // "Assinar"
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], "Erro ao ler o arquivo:\n" + Q(doc));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kNewSigConf);
    // The refused step must leave no result behind, since the end page would save whatever
    // SignedBytes points to.
    EXPECT_EQ(MainForm->Session.SignedBytes, nullptr);
}

// Three ways of failing on the certificate page, from the outside in: no row selected, a selected
// row whose certificate the store does not hold, and a row marked as restricted. None of them may
// move the wizard on.
TEST_F(WizardTest, ACertificateNoLongerInTheStoreIsRefused) {
    StartForms();
    MainForm->Session.CurrentOp = 1;
    MainForm->PageControl->setCurrentIndex(3);
    Lib::CertRecord rec;
    rec.holderName = "Fulano";
    rec.publicKey = "00112233";
    rec.serialNumber = "01";
    // The record and the row below carry the same serial number and public key, as a list built
    // from a real store would. The test profile's store has no such certificate, so the search
    // after the selection comes back with nothing.
    MainForm->Session.CertList = {rec};
    // The sub-items count from 0 after the caption: the serial number is at 4, the public key at 5
    // and the status text at 6. The last argument is the image index, where 0 marks a row without
    // restrictions and 1 a restricted one.
    MainForm->CertTabSheet->CertListView->AddItem("Fulano",
                                                  {QString(), "01/01/2030", "Sim", "AC", "01", "00112233", "Válido"}, 0);
    Click(MainForm->AvancarImage);
    // No row is selected yet. The list is searched because messages from before this click were
    // not cleared.
    EXPECT_TRUE(answers->Messages().contains(QStringLiteral("Por favor, selecione um certificado.")));
    MainForm->CertTabSheet->CertListView->SelectRow(0);
    answers->Clear();
    Click(MainForm->AvancarImage);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_TRUE(answers->Messages()[0].startsWith(QStringLiteral("O certificado selecionado não foi encontrado")));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 3);
    // SignerCert stays null after the refusal, so a later step cannot sign with a certificate from
    // a failed choice.
    EXPECT_EQ(MainForm->Session.SignerCert, nullptr);
    // A restricted row shows its status text instead.
    MainForm->CertTabSheet->CertListView->AddItem("Restrito",
                                                  {QString(), "", "---", "AC", "02", "FF", "Cadeia inválida"}, 1);
    // CertList still holds one record, so nothing in the session stands behind row 1. The
    // restriction message can come from the row itself alone, whose status text becomes its last
    // line.
    MainForm->CertTabSheet->CertListView->SelectRow(1);
    answers->Clear();
    Click(MainForm->AvancarImage);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0],
              QStringLiteral("Por favor, selecione um certificado que não possua restrições.\nCadeia inválida"));
}

// With no certificate to sign with, the certificate page says so and how to
// import one; when the platform refused "MY" (others may write its folder),
// the page says that too, as the certificate manager's list does.
TEST_F(WizardTest, AnEmptyCertificateListSaysWhyAndHowToImport) {
    // The folder that backs the "MY" store inside the test profile. It is used both to change its
    // permissions and to build the refusal text, which quotes the full path.
    const std::string my = profile->Path("home/.local/share/lumidor/certstores/MY");
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {{"nothing imported", false}, {"MY writable by others", true}};
    // The order of the cases matters: both share one profile, and the second imports a certificate
    // into it, so "nothing imported" has to run first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The import comes before chmod because it creates the store folder. It also means that a
        // usable certificate exists in this case, so the empty list below can be due to the
        // refused folder alone. Mode 0777 lets group and others write, which is the condition for
        // the refusal.
        if (c.refused) {
            std::string log;
            ASSERT_TRUE(ImportSigner(&log)) << log;
            ASSERT_EQ(testsupport::Run("chmod 0777 " + testsupport::Quote(my)), 0);
        }
        StartForms();
        MainForm->MainTabSheet->NewSigRadioButton->setChecked(true);
        Click(MainForm->AvancarImage);
        testsupport::WriteText(profile->Path("contrato.txt"), "Contrato.\n");
        MainForm->SelectTabSheet->FileNameEdit->setText(Q(profile->Path("contrato.txt")));
        Click(MainForm->AvancarImage);
        ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kCert) << answers->Messages().join("|").toStdString();
        // The list is empty in both cases; the difference shows in the memo, which takes the place
        // of a certificate's details.
        EXPECT_EQ(MainForm->CertTabSheet->CertListView->topLevelItemCount(), 0);
        const QString said = MainForm->CertTabSheet->CertDetailMemo->toPlainText();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Nenhum certificado com chave privada foi encontrado")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("lumidor-certstore import ARQUIVO.p12"))) << said.toStdString();
        const QString refusal =
            QStringLiteral("Não lido (por segurança): ") + Q(my) + QStringLiteral(": outros usuários têm permissão de gravar");
        // One comparison covers both cases: the refusal has to be there when the folder was
        // refused and has to be absent when nothing was imported.
        EXPECT_EQ(said.contains(refusal), c.refused) << said.toStdString();
        Screenshot(MainForm, c.refused ? "page3-store-refused" : "page3-no-certificate");
        // The next case needs forms started after its own change to the store. The fixture's flag
        // is cleared with them, so that it agrees with the forms being gone.
        DestroyForms();
        formsStarted = false;
    }
}

// Runs the end page through its questions in turn. The operation and the names decide which one is
// asked: op 2 with the loaded name, op 2 with another existing file, op 1 with an existing file, a
// .p7b extension, a name with a document's extension and an empty name.
TEST_F(WizardTest, OverwriteQuestionsAndNameRules) {
    StartForms();
    const QString loaded = Q(profile->Path("contrato.dvq"));
    // The old content differs from the new signature, so reading the file back shows whether it
    // was overwritten: "anterior" after No, "nova assinatura" after Yes.
    testsupport::WriteText(loaded.toStdString(), "anterior");
    GiveSignedBytes("nova assinatura");

    // Co-signature kept under the loaded name: the single-file question; No keeps everything.
    GoToEndPage(2, loaded, loaded);
    // The answer is queued before the click, because the question is modal and is answered while
    // Click is still running.
    answers->Queue(QMessageBox::No);
    answers->grabNext = "question-overwrite";
    Click(MainForm->AvancarImage);
    // One message means that after No nothing else was said, neither that the file was saved nor
    // that a mail text is absent.
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0],
              QStringLiteral("Já existe um arquivo com o nome:\n") + loaded +
                  QStringLiteral("\nSobrescrevê-lo resultará em um único arquivo, isto é,\na assinatura selecionada "
                                 "anteriormente será atualizada com a realizada neste momento\nSobrescrever?"));
    EXPECT_EQ(testsupport::ReadText(loaded.toStdString()), "anterior");
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 6);

    // Yes: saved, then the message about the missing e-mail body, then page 0.
    answers->Clear();
    answers->Queue(QMessageBox::Yes);
    Click(MainForm->AvancarImage);
    ASSERT_EQ(answers->Messages().size(), 3);
    // Index 0 is the overwrite question again, asked before this save, so the confirmation is at 1
    // and the remark about the mail body at 2.
    EXPECT_EQ(answers->Messages()[1], QStringLiteral("Assinatura salva.\n") + loaded);
    EXPECT_EQ(answers->Messages()[2], QStringLiteral("Campo 'Corpo de E-mail' (BODY) não encontrado no documento."));
    EXPECT_EQ(testsupport::ReadText(loaded.toStdString()), "nova assinatura");
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 0);

    // Co-signature written over another existing file.
    const QString other = Q(profile->Path("outro.DVQ"));
    // The name ends in .DVQ in capitals, and the first message is still the overwrite question, so
    // this spelling is accepted as the standard extension.
    testsupport::WriteText(other.toStdString(), "x");
    GoToEndPage(2, loaded, other);
    answers->Clear();
    answers->Queue(QMessageBox::No);
    Click(MainForm->AvancarImage);
    ASSERT_FALSE(answers->Messages().isEmpty());
    // Only the closing part is compared, since it is what sets this question apart from the
    // single-file one: here a signature unrelated to the loaded one may be lost.
    EXPECT_TRUE(answers->Messages()[0].endsWith(
        QStringLiteral("\nCaso este arquivo não corresponda com a assinatura escolhida inicialmente,\npode haver perda "
                       "de informações\nSobrescrever?")));

    // First signature over an existing file.
    GoToEndPage(1, other, other);
    answers->Clear();
    answers->Queue(QMessageBox::No);
    Click(MainForm->AvancarImage);
    // Loaded and saved names are equal here as well, yet the plain question is expected. The
    // single-file wording belongs to co-signatures, because a first signature has no earlier one
    // to be merged with.
    ASSERT_FALSE(answers->Messages().isEmpty());
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("Já existe um arquivo com o nome:\n") + other +
                                          QStringLiteral("\nSobrescrever?"));

    // A .p7b name asks about the extension; No stays.
    GoToEndPage(1, other, Q(profile->Path("assinado.P7b")));
    answers->Clear();
    answers->Queue(QMessageBox::No);
    Click(MainForm->AvancarImage);
    // The mixed case of ".P7b" shows that the extension is recognised without exact spelling. The
    // file does not exist, so the extension question is the one message, and after No nothing may
    // have been written.
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("A extensão definida para o arquivo não é padrão. O recomendado "
                                                     "seria utilizar DVQ.\nDeseja continuar?"));
    EXPECT_FALSE(testsupport::FileExists(profile->Path("assinado.P7b")));

    // A document name gets .DVQ appended.
    GoToEndPage(1, Q(profile->Path("report.pdf")), Q(profile->Path("report.pdf")));
    answers->Clear();
    Click(MainForm->AvancarImage);
    // The extension is appended and does not replace the old one: report.pdf becomes
    // report.pdf.DVQ, which leaves the document itself untouched. No answer is queued, since no
    // file of that name exists yet.
    EXPECT_TRUE(testsupport::FileExists(profile->Path("report.pdf.DVQ")));
    // The edit field takes over the final name, so the user sees where the signature went.
    EXPECT_EQ(MainForm->EndTabSheet->SaveEdit->text(), Q(profile->Path("report.pdf.DVQ")));

    // An empty name asks for one.
    GoToEndPage(1, other, QString());
    answers->Clear();
    Click(MainForm->AvancarImage);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("Por favor, informe o nome do arquivo destino."));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 6);
}

// The target folder does not exist, so opening the file fails. The name has the standard extension
// and no file to overwrite, so no question comes first and the open error is the sole message. The
// page has to stay, or the signature could not be saved under another name.
TEST_F(WizardTest, ASaveThatCannotOpenItsFileKeepsThePage) {
    StartForms();
    GiveSignedBytes("abc");
    GoToEndPage(1, "doc.txt", Q(profile->Path("sem-pasta/doc.dvq")));
    Click(MainForm->AvancarImage);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0],
              QStringLiteral("Erro ao abrir o arquivo.\nPor favor, tente utilizar outro nome de arquivo."));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 6);
}

// Declining the terms is a choice and not an error: the wizard returns to the confirmation without
// a message and without a result. The session is filled by hand in place of the pages that would
// lead here.
TEST_F(WizardTest, TermsNotAcceptedReturnSilentlyToTheConfirmation) {
    StartForms();
    MainForm->Session.CurrentOp = 2;
    MainForm->PageControl->SetActivePageIndex(4);
    // The time is written as two digits each of year, month, day, hour, minute and second:
    // 261218093015 is 18/12/26 09:30:15.
    MainForm->Session.SigningTime = "261218093015";
    // The terms come as tagged text: COUNT gives the number of texts, and each text has a name and
    // a body under a number that starts at 1. TEXT_1 ends up on tab 0 and TEXT_2 on tab 1.
    MainForm->Session.TermsText = "<COUNT>2</COUNT><TEXT_1_NAME>Termo</TEXT_1_NAME><TEXT_1>Concordo em assinar.</TEXT_1>"
                          "<TEXT_2_NAME>Sigilo</TEXT_2_NAME><TEXT_2>Manter sigilo.</TEXT_2>";
    MainForm->VerifyTabSheet->LoadTexts(MainForm->Session.TermsText);
    TextsForm->AgreeRadioButton->setChecked(true);  // pre-checked back to "Não concordo" by the step
    int shown = 0;
    // The handler runs inside the click further down, while the dialog is open. Returning false
    // leaves a dialog to the usual answers, and returning true says that it was dealt with here.
    answers->onDialog = [&](QWidget* w) {
        if (w != TextsForm) return false;
        ++shown;
        EXPECT_TRUE(TextsForm->DontAgreeRadioButton->isChecked());
        EXPECT_EQ(TextsForm->TabControl->count(), 2);
        EXPECT_EQ(TextsForm->Memo->toPlainText(), QStringLiteral("Concordo em assinar."));
        // The two tabs share one memo, so changing the tab has to replace its text. Going back to
        // tab 0 restores the first text for the screenshot.
        TextsForm->TabControl->setCurrentIndex(1);
        EXPECT_EQ(TextsForm->Memo->toPlainText(), QStringLiteral("Manter sigilo."));
        TextsForm->TabControl->setCurrentIndex(0);
        Screenshot(TextsForm, "dialog-texts");
        // "OK" is pressed while "Não concordo" is checked; the decision therefore comes from the
        // radio button and not from the button that closes the dialog.
        TextsForm->OKButton->click();
        return true;
    };
    Click(MainForm->AvancarImage);
    // Without this count the test could pass with the terms never shown, since the expectations
    // inside the handler would not have run.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(answers->Messages().isEmpty());
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 4);
    EXPECT_EQ(MainForm->Session.SignedBytes, nullptr);
}

TEST_F(WizardTest, BusyCursorShowsTheHourglassAndRepaints) {
    StartForms();
    bool fired = false;
    // A zero timer fires when events are processed. Nothing here runs an event loop, so fired can
    // become true only if SetBusyCursor handles pending events itself.
    QTimer::singleShot(0, [&] { fired = true; });
    SetBusyCursor(true);
    EXPECT_TRUE(fired);  // pending timer and paint events run meanwhile
    // overrideCursor returns null when no cursor is set, so this has to hold before the shape is
    // read.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    SetBusyCursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(WizardTest, AQuestionAskedWhileBusyShowsThePointerAndTheHourglassComesBack) {
    StartForms();
    SetBusyCursor(true);
    SetBusyCursor(true);  // a second "on" stacks no second hourglass
    // The blank cursor serves as a marker for "nothing seen": it is neither the arrow nor the
    // hourglass, so it remains if the dialog found no override cursor or never opened.
    Qt::CursorShape whileAsked = Qt::BlankCursor;
    answers->onDialog = [&](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) return false;
        if (const QCursor* c = QGuiApplication::overrideCursor()) whileAsked = c->shape();
        // Rejecting the dialog makes AskPassphrase return false. The cursor has to be restored on
        // this road too, not just after a passphrase was given.
        d->reject();
        return true;
    };
    char buffer[16];
    EXPECT_FALSE(AskPassphrase(nullptr, "{container}", 1, buffer, sizeof buffer));
    EXPECT_EQ(whileAsked, Qt::ArrowCursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // One "off" ends two "on" calls, which shows that the busy state is a switch and not a
    // counter.
    SetBusyCursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Not busy: the question changes nothing.
    whileAsked = Qt::BlankCursor;
    EXPECT_FALSE(AskPassphrase(nullptr, "{container}", 1, buffer, sizeof buffer));
    // The marker is unchanged: with no hourglass to hide, the question set no cursor of its own,
    // and none is left behind afterwards.
    EXPECT_EQ(whileAsked, Qt::BlankCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The session fields are filled as an earlier co-signature could leave them. Leaving page 0 has to
// reset them, or the next document would be signed under the former terms or mailed with the
// former text.
TEST_F(WizardTest, ANewOperationStartsWithoutThePreviousWorkflow) {
    StartForms();
    MainForm->Session.MailBody = "corpo";
    MainForm->Session.MailSubject = "assunto";
    MainForm->Session.TermsText = "<COUNT>1</COUNT>";
    MainForm->Session.WorkflowSigner = 2;
    Click(MainForm->AvancarImage);
    EXPECT_TRUE(MainForm->Session.MailBody.isEmpty());
    EXPECT_TRUE(MainForm->Session.MailSubject.isEmpty());
    EXPECT_TRUE(MainForm->Session.TermsText.isEmpty());
    // -1 stands for no workflow signer. 0 could not, because it is a valid index.
    EXPECT_EQ(MainForm->Session.WorkflowSigner, -1);
}

TEST_F(WizardTest, ClosingEmptiesTheTemporaryFolder) {
    StartForms();
    // An empty TempDir would turn the folder below into "/Lumidor" at the file system's root, so
    // the test must not go on with one.
    ASSERT_FALSE(MainForm->TempDir.isEmpty());
    const std::string folder = MainForm->TempDir.toStdString() + "/Lumidor";
    ASSERT_EQ(testsupport::Run("mkdir -p " + testsupport::Quote(folder)), 0);
    testsupport::WriteText(folder + "/temp_view.pdf", "%PDF");
    testsupport::WriteText(folder + "/temp_recibo.txt", "recibo");
    // Both files have to be gone once close() returns, because the checks follow without events
    // being processed in between. The silence below covers the clean-up as well: it may not raise
    // a message at exit.
    MainForm->close();
    EXPECT_FALSE(testsupport::FileExists(folder + "/temp_view.pdf"));
    EXPECT_FALSE(testsupport::FileExists(folder + "/temp_recibo.txt"));
    EXPECT_TRUE(answers->Messages().isEmpty());
}

// The number passed is how many lines the memo can show. Three lines in a memo of 2 turn the
// scroll bar on; one line turns it off again, so the policy is set on both calls and not just when
// the text is too long.
TEST_F(WizardTest, MemoScrollBarOnlyWhenTheTextIsLonger) {
    StartForms();
    SetMemoText(MainForm->SelectTabSheet->DicaMemo, 2, "um\ndois\ntrês");
    EXPECT_EQ(MainForm->SelectTabSheet->DicaMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    SetMemoText(MainForm->SelectTabSheet->DicaMemo, 2, "uma linha");
    EXPECT_EQ(MainForm->SelectTabSheet->DicaMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(WizardTest, AdvancedOptionsEmptyPolicyDisablesTheVersion) {
    StartForms();
    // A policy and a version are chosen first, so that the version box is enabled and at index 2.
    // Otherwise its later state, disabled and at 0, could simply be the starting one.
    ConfigForm->PolicyIDComboBox->setCurrentIndex(1);
    ConfigForm->PolicyVersionComboBox->setCurrentIndex(2);
    EXPECT_TRUE(ConfigForm->PolicyVersionComboBox->isEnabled());
    ConfigForm->PolicyIDComboBox->setCurrentIndex(0);
    EXPECT_FALSE(ConfigForm->PolicyVersionComboBox->isEnabled());
    EXPECT_EQ(ConfigForm->PolicyVersionComboBox->currentIndex(), 0);
    // The checks on the combo boxes above have already run; what follows stores the choice. The
    // skip returns from the test, so the lines below can count on a working registry.
    if (!RegistryAvailable()) GTEST_SKIP() << "the platform's registry functions are not on main yet";
    answers->onDialog = [](QWidget* w) {
        if (w != ConfigForm) return false;
        ConfigForm->OKButton->click();
        return true;
    };
    MainForm->Opesdeavanadas1->trigger();
    // -1 is no valid index, so a read that leaves the variable untouched cannot pass for the
    // stored 0.
    int v = -1;
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "POLICYID", &v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "POLICYVERSION", &v));
    EXPECT_EQ(v, 0);
}

// A round trip: values are written before the forms exist, read by the start-up, changed through
// the Internet options dialog and at exit, and read back from the registry.
TEST_F(WizardTest, SettingsAreReadAndWrittenBack) {
    if (!RegistryAvailable()) GTEST_SKIP() << "the platform's registry functions are not on main yet";
    ASSERT_TRUE(Lib::RegWriteInt("IECHECK", 1));
    Lib::RegWriteText("PROXYHOST", "proxy.exemplo.br");
    Lib::RegWriteText("PROXYPORT", "3128");
    Lib::RegWriteInt("CRLCHECK", 0);
    Lib::RegWriteInt("VERIFYCRL", 1);  // read after CRLCHECK: it wins
    Lib::RegWriteInt("LAST_OP", 3);
    // The version is stored and the policy on purpose is not. The start-up then has to take AD-RB
    // for the policy, show version 2 as "2.1", and write POLICYID 1 back.
    Lib::RegWriteInt("POLICYVERSION", 2);
    StartForms();
    EXPECT_EQ(InternetOptionsForm->ItemIndex(), 1);
    EXPECT_EQ(InternetOptionsForm->ProxyHostEdit->text(), "proxy.exemplo.br");
    EXPECT_EQ(InternetOptionsForm->ProxyPortEdit->text(), "3128");
    EXPECT_TRUE(ConfigForm->VerifyCrlCheckBox->isChecked());
    EXPECT_TRUE(MainForm->MainTabSheet->VerSigRadioButton->isChecked());
    EXPECT_EQ(ConfigForm->PolicyIDComboBox->currentText(), "AD-RB");
    EXPECT_EQ(ConfigForm->PolicyVersionComboBox->currentText(), "2.1");
    int v = -1;
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "POLICYID", &v));  // written back when missing
    EXPECT_EQ(v, 1);
    // Internet options: the first item chosen keeps the host and port.
    answers->onDialog = [](QWidget* w) {
        if (w != InternetOptionsForm) return false;
        // Item 0 is chosen and the host changed in the same visit. Both have to be stored, so a
        // host typed while the first item is selected is kept for later.
        InternetOptionsForm->SetItemIndex(0);
        InternetOptionsForm->ProxyHostEdit->setText("outro.exemplo.br");
        InternetOptionsForm->OKButton->click();
        return true;
    };
    MainForm->OpesdeInternet1->trigger();
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "IECHECK", &v));
    EXPECT_EQ(v, 0);
    QString host;
    ASSERT_TRUE(Lib::RegReadText(Lib::Hive::CurrentUser, "PROXYHOST", &host));
    EXPECT_EQ(host, "outro.exemplo.br");
    // "Sair" closes through the normal path: CRLCHECK and LAST_OP are saved.
    Click(MainForm->SairImage);
    Pump();
    EXPECT_FALSE(MainForm->isVisible());
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "CRLCHECK", &v));
    // CRLCHECK began as 0 and is saved as 1: VERIFYCRL 1 ticked the check box at start-up, and the
    // exit stores the state of the box.
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "LAST_OP", &v));
    EXPECT_EQ(v, 3);
}

// The label beside the picture closes the window as well. This stands apart from the settings test
// because it needs no registry.
TEST_F(WizardTest, SairClosesTheWindow) {
    StartForms();
    Click(MainForm->SairLabel);
    Pump();
    EXPECT_FALSE(MainForm->isVisible());
}

// The keyboard as a new user meets it: the checked choice has the focus when
// the wizard opens, and Enter on it and in the file fields acts as "Avançar".
TEST_F(WizardTest, EnterMovesOnFromTheChoiceAndTheFileFields) {
    StartForms();
    // QApplication::focusWidget is null while no window of the application is active, so the focus
    // can be compared only after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    EXPECT_EQ(QApplication::focusWidget(), MainForm->MainTabSheet->OldSigRadioButton);
    Screenshot(MainForm, "page0-focus");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    EXPECT_EQ(MainForm->Session.CurrentOp, 2);
    EXPECT_EQ(QApplication::focusWidget(), MainForm->SelectTabSheet->FileNameEdit);

    // Enter in the file field runs the page's checks, the keypad's Enter too.
    answers->Clear();
    // Qt has two keys for Enter: Key_Enter with the keypad modifier for the numeric pad and
    // Key_Return for the main keyboard. Both have to work, and the keypad modifier must not count
    // as a modifier that blocks it.
    QTest::keyClick(MainForm->SelectTabSheet->FileNameEdit, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("Por favor, selecione um arquivo."));
    const QString missing = Q(profile->Path("nada.dvq"));
    // The keys are added to what the field holds. It is still empty here, so the result is exactly
    // the path.
    QTest::keyClicks(MainForm->SelectTabSheet->FileNameEdit, missing);
    answers->Clear();
    QTest::keyClick(MainForm->SelectTabSheet->FileNameEdit, Qt::Key_Return);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], "O arquivo " + missing + QStringLiteral(" não existe"));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    // Enter with a modifier is not "Avançar".
    answers->Clear();
    // The field still names the file that does not exist, so an accepted Ctrl+Enter would show its
    // message again. No message means that the page's checks did not run.
    QTest::keyClick(MainForm->SelectTabSheet->FileNameEdit, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(answers->Messages().isEmpty());

    // The end page: Enter in the name field saves, and the wizard starts over
    // with the keyboard on the choice.
    GiveSignedBytes("assinatura");
    const QString saved = Q(profile->Path("documento.dvq"));
    GoToEndPage(1, Q(profile->Path("documento.txt")), saved);
    // The form's own focus widget is asked for, which does not depend on the window being the
    // active one.
    EXPECT_EQ(MainForm->focusWidget(), MainForm->EndTabSheet->SaveEdit);
    answers->Clear();
    QTest::keyClick(MainForm->EndTabSheet->SaveEdit, Qt::Key_Return);
    EXPECT_EQ(testsupport::ReadText(saved.toStdString()), "assinatura");
    ASSERT_FALSE(answers->Messages().isEmpty());
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("Assinatura salva.\n") + saved);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 0);
    EXPECT_EQ(MainForm->focusWidget(), MainForm->MainTabSheet->OldSigRadioButton);
}

// One step of a road walked with the keyboard alone: the page, the control
// that has the keyboard there, what is typed into it, and the page that
// Enter leads to.
struct KeyStep {
    // The page on which the step has to begin, which is also the trace shown with a failure.
    int page;
    // The object name of the widget expected to have the keyboard. A name is used because the
    // steps are plain data and the page decides which widget it is.
    const char* focused;
    // Typed into the focused widget before Enter. Empty means that nothing is typed and Enter
    // alone is pressed.
    QString typed;
    int next;
    // The default of null means no screenshot, so most steps can leave this last field out of
    // their braces.
    const char* picture = nullptr;  // a screenshot of the page before Enter
};

// Walks the steps, each with Enter where the keyboard is, as a user does:
// in the wizard's focus widget (offscreen, a window that was shown and
// hidden meanwhile, the progress window, keeps the activation).
void WalkWithEnter(const std::vector<KeyStep>& steps, ModalAnswerer* answers) {
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(step.page);
        // A fatal failure returns from this helper alone, and the caller goes on with its next
        // statement. The function has to return void for such assertions to compile.
        ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), step.page) << answers->Messages().join("|").toStdString();
        QWidget* focus = MainForm->focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName().toStdString(), step.focused);
        if (!step.typed.isEmpty()) QTest::keyClicks(focus, step.typed);
        if (step.picture) {
            // Active, so that the focus frame is drawn.
            MainForm->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(MainForm));
            Screenshot(MainForm, step.picture);
        }
        // The key is sent straight to the widget, so the step does not depend on the activation
        // state of the window.
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), step.next) << answers->Messages().join("|").toStdString();
    }
}

// Enter takes the forward action of every page of a co-signature and of a
// verification ("Avançar", "Assinar", "Concluir"): each page gives the
// keyboard to its natural control, "Assinar" on the confirmation.
TEST_F(WizardTest, EnterGoesOnFromEveryPageOfACoSignatureAndAVerification) {
    std::string log;
    ASSERT_TRUE(ImportShortLivedSigner(profile->dir(), &log)) << log;
    ASSERT_TRUE(Lib::RegWriteInt("VERIFYCRL", 0));
    const std::string file = profile->Path("exemplo.dvq");
    // The sample is copied into the profile because the walk saves over the file it loaded, and
    // the source tree has to stay unchanged.
    testsupport::WriteFile(file, testsupport::ReadFile(testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq"));
    StartForms();
    ASSERT_TRUE(MainForm->AdapterLoaded) << startupMessages.join("|").toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    // The question comes up inside the last step of the walk, when the proposed name is the loaded
    // file, so its answer has to be waiting beforehand.
    answers->Queue(QMessageBox::Yes);  // written over the loaded file
    // The five forward pages of a co-signature, 0, 1, 2, 3 and 4, and then the end page, which
    // leads back to the start. Each step's next page is the following step's page, so a wrong turn
    // shows up at the step that took it.
    WalkWithEnter({{page::kMain, "OldSigRadioButton", {}, page::kSelect},
                   {page::kSelect, "FileNameEdit", Q(file), page::kVerify},
                   {page::kVerify, "SignersListView", {}, page::kCert},
                   {page::kCert, "CertListView", {}, page::kOldSigConf},
                   {page::kOldSigConf, "AvancarImage", {}, page::kEnd, "page4-enter-signs"},
                   {page::kEnd, "SaveEdit", {}, page::kMain}},
                  answers.get());
    EXPECT_TRUE(answers->Messages().contains(QStringLiteral("Assinatura salva.\n") + Q(file)))
        << answers->Messages().join("|").toStdString();

    // The verification: the arrow key chooses it (Qt moves between the
    // choices of the active window), Enter on its signers ends it.
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    QTest::keyClick(MainForm->focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(MainForm->MainTabSheet->VerSigRadioButton->isChecked());
    // The path of the first walk is still in the field. Typing would append to it and give a
    // doubled path that does not exist.
    MainForm->SelectTabSheet->FileNameEdit->clear();
    WalkWithEnter({{page::kMain, "VerSigRadioButton", {}, page::kSelect},
                   {page::kSelect, "FileNameEdit", Q(file), page::kVerify},
                   {page::kVerify, "SignersListView", {}, page::kMain}},
                  answers.get());
    // The sample holds one signer and the walk added one. The count is taken from the message that
    // the verification loaded, and that is still open after the return to page 0.
    EXPECT_EQ(Lib::SignerInfoCount(MainForm->Session.MsgHandle), 2);  // the co-signature was saved
}

// The same for a first signature (LAST_OP 1): the hidden choice leaves the
// keyboard to "Avançar", and "Assinar" has it on the confirmation.
TEST_F(WizardTest, EnterGoesOnFromEveryPageOfAFirstSignature) {
    std::string log;
    ASSERT_TRUE(ImportShortLivedSigner(profile->dir(), &log)) << log;
    ASSERT_TRUE(Lib::RegWriteInt("VERIFYCRL", 0));
    // Written before the start-up, which picks the operation from it; the first signature has no
    // visible choice to be selected with the keyboard.
    ASSERT_TRUE(Lib::RegWriteInt("LAST_OP", 1));
    const std::string doc = profile->Path("contrato.txt");
    testsupport::WriteText(doc, "Contrato assinado só com o teclado.\n");
    StartForms();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    // Page 2 is absent from this road, and the confirmation is page 5 instead of 4. No answer is
    // queued, since contrato.txt.DVQ does not exist yet and saving asks nothing.
    WalkWithEnter({{page::kMain, "AvancarImage", {}, page::kSelect},
                   {page::kSelect, "FileNameEdit", Q(doc), page::kCert},
                   {page::kCert, "CertListView", {}, page::kNewSigConf},
                   {page::kNewSigConf, "AvancarImage", {}, page::kEnd, "page5-enter-signs"},
                   {page::kEnd, "SaveEdit", {}, page::kMain}},
                  answers.get());
    EXPECT_TRUE(testsupport::FileExists(doc + ".DVQ")) << answers->Messages().join("|").toStdString();
}

// LAST_OP's choice is the one with the focus; the first signature's choice
// stays hidden, and then "Avançar" has it, so Enter still starts that road.
TEST_F(WizardTest, TheChoiceOfLastOpHasTheFocus) {
    if (!RegistryAvailable()) GTEST_SKIP() << "the platform's registry functions are not on main yet";
    struct Case {
        int lastOp;
        // Value 3 and value 2 focus their own radio buttons. Value 1 belongs to the hidden one,
        // which cannot take the keyboard, so the forward picture gets it.
        const char* focused;
    } cases[] = {{3, "VerSigRadioButton"}, {2, "OldSigRadioButton"}, {1, "AvancarImage"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastOp);
        ASSERT_TRUE(Lib::RegWriteInt("LAST_OP", c.lastOp));
        StartForms();
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
        // Enter has to start the remembered operation also in the hidden case, where the focus
        // itself does not tell which one is selected.
        EXPECT_EQ(MainForm->Session.CurrentOp, c.lastOp);
        // The start-up reads LAST_OP, so each value needs forms of its own; the fixture's flag
        // follows their removal.
        DestroyForms();
        formsStarted = false;
    }
}

// Every visible column of the lists is as wide as its header and its widest
// text: nothing is cut, and a list too narrow for its columns scrolls.
TEST_F(WizardTest, ListColumnsShowWholeHeadersAndTexts) {
    // Five lists are filled with texts longer than a typical column and shown, and each visible
    // column is then measured against its header and its cells.
    StartForms();
    MainForm->VerifyTabSheet->AddSignerRow(QStringLiteral("Inválido"), "FULANO DE TAL DA SILVA SAURO:12345678901",
                           QStringLiteral("AC Intermediária de Teste"), "261218093015", "0",
                           "fulano.de.tal.da.silva@exemplo.com.br", "12345678901", 1);
    MainForm->CertTabSheet->CertListView->AddItem("FULANO DE TAL:12345678901",
                                    {QStringLiteral("EMPRESA DE TESTE LTDA"), "14/10/2027", "Sim",
                                     QStringLiteral("AC Intermediária de Teste")},
                                    0);
    CertDetailForm->StatusListView->AddItem(QStringLiteral("Cadeia de Certificação"),
                                            {QStringLiteral("Autoridade Certificadora Raiz não é ICP-BRASIL")}, 9);
    CertDetailForm->ListView->AddItem(QStringLiteral("Pontos de distribuição de LCR"),
                                      {"http://127.0.0.1:1/ca.crl", QString()}, 0);
    SelectEmailForm->SignersListView->AddItem("BELTRANA DE SOUZA E OLIVEIRA", {"beltrana@exemplo.com.br"}, -1);
    MainForm->PageControl->setCurrentIndex(2);
    // The two dialogs are shown without being modal, so the test can measure them; the events
    // handled afterwards let their layouts settle first.
    CertDetailForm->show();
    SelectEmailForm->show();
    Pump(50);
    for (TListView* view : {MainForm->VerifyTabSheet->SignersListView, MainForm->CertTabSheet->CertListView,
                            CertDetailForm->StatusListView, CertDetailForm->ListView, SelectEmailForm->SignersListView}) {
        SCOPED_TRACE(view->objectName().toStdString());
        for (int c = 0; c < view->columnCount(); ++c) {
            // A hidden column has no useful width, and its text is not meant to be read, so
            // measuring it would fail without reason.
            if (view->isColumnHidden(c)) continue;
            SCOPED_TRACE(view->headerItem()->text(c).toStdString());
            if (!view->isHeaderHidden()) {
                EXPECT_GE(view->columnWidth(c), view->header()->sectionSizeHint(c));
            }
            for (int row = 0; row < view->topLevelItemCount(); ++row) {
                QTreeWidgetItem* item = view->topLevelItem(row);
                // An icon takes room from the text in its cell. A text 120 pixels wide with an
                // icon of 16 needs a column of at least 136; without an icon 120 are enough.
                const int icon = item->icon(c).isNull() ? 0 : view->iconSize().width();
                EXPECT_GE(view->columnWidth(c), view->fontMetrics().horizontalAdvance(item->text(c)) + icon)
                    << item->text(c).toStdString();
            }
        }
    }
    CertDetailForm->hide();
    SelectEmailForm->hide();
}

// The signer's "Detalhes" shows its whole text: a sentence that wraps, and
// four lines of reasons, with no line cut at the bottom and no sideways
// scrolling.
TEST_F(WizardTest, ASignersDetailShowsItsWholeText) {
    StartForms();
    MainForm->PageControl->setCurrentIndex(page::kVerify);
    // The memo's scroll bar comes and goes between them: each is laid out afresh.
    const QString fourLines = QStringLiteral(
        "Assinatura inválida.\r\nErro ao verficar o ATTACHED\r\nCertificado não-ICP\r\n"
        "Certificado revogado antes da assinatura");
    // The four lines come before and after the wrapping sentence, so the memo is laid out once
    // from its initial state and once after a different text.
    const QString details[] = {fourLines, QString::fromUtf8(kDocumentAbsentText), fourLines};
    TListView* list = MainForm->VerifyTabSheet->SignersListView;
    QPlainTextEdit* memo = MainForm->VerifyTabSheet->DetailMemo;
    int n = 0;
    for (const QString& detail : details) {
        SCOPED_TRACE(detail.toStdString());
        list->clear();
        QTreeWidgetItem* row = MainForm->VerifyTabSheet->AddSignerRow(
            QStringLiteral("Inválido"), "FULANO DE TAL:12345678901", "", "261218093015", "0", "", "12345678901", 1);
        // Sub-item 4 of a signer's row holds the detail that the memo shows. It is set before the
        // row is selected, because selecting is what copies it there.
        TListView::SetSubItem(row, 4, detail);
        list->SelectRow(0);
        Pump();
        // The details separate lines with CR LF, while the memo gives its text back with LF alone,
        // so the expected text is converted.
        ASSERT_EQ(memo->toPlainText(), QString(detail).replace("\r\n", "\n"));
        EXPECT_FALSE(memo->horizontalScrollBar()->isVisible());
        // A cursor at the end of the document gives the rectangle of the last line as laid out,
        // wrapping included, which a count of line breaks would miss.
        QTextCursor end(memo->document());
        end.movePosition(QTextCursor::End);
        // The rectangle of the cursor is relative to the viewport and moves with scrolling. With
        // the scroll bar at 0 the first line is visible too, so the next check covers the whole
        // text.
        EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
        EXPECT_LE(memo->cursorRect(end).bottom(), memo->viewport()->height());
        // The memo itself could be taller than the page's area and be cut there, though its text
        // fits inside it.
        EXPECT_LE(memo->geometry().bottom(), memo->parentWidget()->contentsRect().bottom());
        Screenshot(MainForm, "page2-detail-" + QString::number(++n));
    }
}

TEST_F(WizardTest, ScreenshotsOfEveryPageAndDialog) {
    StartForms();
    // Pages, with the buttons each page shows.
    MainForm->PageControl->SetActivePageIndex(0);
    Screenshot(MainForm, "page0-operation");
    Click(MainForm->AvancarImage);
    // The path need not exist: the pages are opened by index from here on, so the checks made by
    // the forward button do not run.
    MainForm->SelectTabSheet->FileNameEdit->setText("/home/usuario/contrato.pdf.dvq");
    Screenshot(MainForm, "page1-file");
    MainForm->VerifyTabSheet->AddSignerRow(QStringLiteral("Válido"), "Fulano de Tal", "Davro", "261218093015", "0",
                           "fulano@exemplo.br", "12345678909", 0);
    MainForm->VerifyTabSheet->AddSignerRow(QStringLiteral("Pendente"),
                                           "Beltrana", "Davro", "", "", "beltrana@exemplo.br", "1", 6);
    MainForm->PageControl->setCurrentIndex(2);
    MainForm->VerifyTabSheet->SignersListView->SelectRow(0);
    TListView::SetSubItem(MainForm->VerifyTabSheet->SignersListView->topLevelItem(0), 4, QStringLiteral("Válido"));
    // The detail was changed after the row had been selected, so the click handler is called by
    // hand to bring the memo up to date.
    MainForm->VerifyTabSheet->SignersListViewClick();
    Screenshot(MainForm, "page2-signers");
    MainForm->PageControl->setCurrentIndex(3);
    MainForm->CertTabSheet->CertListView->AddItem("Fulano de Tal",
                                                  {QString(), "18/12/2027", "Sim", "AC Intermediária de Teste"}, 0);
    MainForm->CertTabSheet->CertListView->AddItem("Cicrano",
                                                  {QString(), "01/01/2016", "---", "AC Intermediária de Teste"}, 1);
    Screenshot(MainForm, "page3-certificates");
    MainForm->PageControl->SetActivePageIndex(4);
    MainForm->OldSigConfTabSheet->OldCertLabel->setText("Fulano de Tal");
    MainForm->OldSigConfTabSheet->OldIssuerLabel->setText("AC Intermediária de Teste");
    MainForm->OldSigConfTabSheet->OldTimeLabel->setText("18/12/26   09:30:15 GMT");
    MainForm->OldSigConfTabSheet->OldLenLabel->setText("3125 bytes");
    Screenshot(MainForm, "page4-cosign-confirmation");
    MainForm->PageControl->SetActivePageIndex(5);
    MainForm->NewSigConfTabSheet->CertLabel->setText("Fulano de Tal");
    MainForm->NewSigConfTabSheet->LenLabel->setText("200 bytes");
    Screenshot(MainForm, "page5-sign-confirmation");
    MainForm->PageControl->SetActivePageIndex(6);
    MainForm->EndTabSheet->SaveEdit->setText("/home/usuario/contrato.pdf.DVQ");
    Screenshot(MainForm, "page6-end");
    // Dialogs.
    ConfigForm->show();
    Screenshot(ConfigForm, "dialog-config");
    ConfigForm->hide();
    InternetOptionsForm->show();
    Screenshot(InternetOptionsForm, "dialog-internet-options");
    InternetOptionsForm->hide();
    SobreForm->show();
    EXPECT_EQ(SobreForm->VerLabel->text(), QStringLiteral("Versão 1.60.8"));
    Screenshot(SobreForm, "dialog-about");
    SobreForm->hide();
    ProgressForm->SetPosition(45);
    ProgressForm->show();
    Screenshot(ProgressForm, "dialog-progress");
    ProgressForm->hide();
    SelectEmailForm->SignersListView->AddItem("Beltrana", {"beltrana@exemplo.br"}, -1);
    SelectEmailForm->SignersListView->AddItem("<OUTRO>", {QString()}, -1);
    SelectEmailForm->show();
    // Showing the form already settles on the first address, without a click on a row.
    EXPECT_EQ(SelectEmailForm->SelectedAddress, "beltrana@exemplo.br");
    Screenshot(SelectEmailForm, "dialog-select-email");
    SelectEmailForm->Button2Click();
    // Cancelling is reported through the same field as an address. The marker begins with "@@@",
    // which no mail address does, so a caller can tell the two apart.
    EXPECT_EQ(SelectEmailForm->SelectedAddress, "@@@Cancelar");
    CertDetailForm->show();
    Screenshot(CertDetailForm, "dialog-certificate-empty");
    CertDetailForm->hide();
}

// ---- the roads that need the signature library's exports ----------------------

bool LoadRoadAvailable(std::string* missing) {
    // Stops at the first name that is not available and hands it back for the skip message. When
    // all three are there, missing is left as it was.
    for (const char* name : {"_SignedDataLoad", "_Base64DecodeData", "_SignedDataGetSignerInfoCount"}) {
        if (!Lib::Available(name)) {
            *missing = name;
            return false;
        }
    }
    return true;
}

// The load fails once, says so once and undoes the choice: the field is emptied, the page stays
// and no message handle is left for the following pages to use.
TEST_F(WizardTest, AFileOfAWrongFormatShowsTheLoadMessageOnce) {
    std::string missing;
    if (!Lib::Available("_SignedDataLoad")) GTEST_SKIP() << "_SignedDataLoad is not on main yet";
    StartForms();
    Click(MainForm->AvancarImage);
    testsupport::WriteText(profile->Path("texto.dvq"), "isto não é uma assinatura\n");
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(profile->Path("texto.dvq")));
    answers->Clear();
    Click(MainForm->AvancarImage);
    ASSERT_EQ(answers->Messages().size(), 1);
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("O arquivo selecionado não pode ser carregado.\nCertifique-se de "
                                                     "selecionar um arquivo assinatura."));
    EXPECT_TRUE(MainForm->SelectTabSheet->FileNameEdit->text().isEmpty());
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    EXPECT_EQ(MainForm->Session.MsgHandle, nullptr);
}

TEST_F(WizardTest, CommandLineOpensTheFileForCoSignatureWithItsSigners) {
    std::string missing;
    if (!LoadRoadAvailable(&missing)) GTEST_SKIP() << missing << " is not on main yet";
    const std::string sample = testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq";
    // The path is put in quotes as a shell would pass it, so that a folder with a space in its
    // name still arrives as one argument.
    StartForms("\"" + Q(sample) + "\"");
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
    EXPECT_EQ(MainForm->Session.CurrentOp, 2);
    EXPECT_NE(MainForm->Session.MsgHandle, nullptr);
    // The length held by the session is that of the file on disk, before any decoding.
    EXPECT_EQ(MainForm->Session.SigFileLen, static_cast<int>(testsupport::ReadFile(sample).size()));
    // The checks up to here concern opening the file; those below need the list of signers.
    // Splitting them keeps the first part tested by itself.
    if (!Lib::Available("_BuildSignerInfoList"))
        GTEST_SKIP() << "the file opens on page 2; its signers need _BuildSignerInfoList, not on main yet";
    ASSERT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 1);
    QTreeWidgetItem* row = MainForm->VerifyTabSheet->SignersListView->topLevelItem(0);
    EXPECT_FALSE(row->text(1).isEmpty());
    // Either verdict is accepted, because it depends on the date and on the roots trusted where
    // the test runs. An empty or different text is still a failure.
    EXPECT_TRUE(row->text(0) == QStringLiteral("Válido") || row->text(0) == QStringLiteral("Inválido"));
    EXPECT_FALSE(MainForm->VerifyTabSheet->DetailMemo->toPlainText().isEmpty());
    Screenshot(MainForm, "page2-signers-of-exemplo");
    // Set by the handler, so that a dialog that never opened fails the test instead of skipping
    // the expectations inside it.
    bool seen = false;
    answers->onDialog = [&](QWidget* w) {
        if (w != CertDetailForm) return false;
        seen = true;
        EXPECT_GT(CertDetailForm->ListView->topLevelItemCount(), 4);
        EXPECT_GE(CertDetailForm->StatusListView->topLevelItemCount(), 3);
        EXPECT_FALSE(CertDetailForm->ValidadeLabel->text().isEmpty());
        Screenshot(CertDetailForm, "dialog-certificate-general");
        CertDetailForm->PageControl1->setCurrentIndex(1);
        CertDetailForm->ListView->SelectRow(0);
        Screenshot(CertDetailForm, "dialog-certificate-details");
        CertDetailForm->PageControl1->setCurrentIndex(2);
        // The sample's root is not trusted here: the chain goes as far as
        // the file's certificates take it, the intermediate over the signer.
        EXPECT_EQ(CertDetailForm->TreeView->topLevelItemCount(), 1);
        if (QTreeWidgetItem* top = CertDetailForm->TreeView->topLevelItem(0)) {
            EXPECT_EQ(top->text(0), QStringLiteral("AC Intermediária de Teste"));
            EXPECT_EQ(top->childCount(), 1);
            if (QTreeWidgetItem* leaf = top->child(0)) {
                EXPECT_TRUE(leaf->text(0).startsWith(QStringLiteral("FULANO DE TAL"))) << leaf->text(0).toStdString();
                EXPECT_EQ(leaf->childCount(), 0);
            }
        }
        Screenshot(CertDetailForm, "dialog-certificate-chain");
        CertDetailForm->OkButton->click();
        return true;
    };
    MainForm->VerifyTabSheet->SignersListView->SelectRow(0);
    Click(MainForm->VerifyTabSheet->ExibirCertImage);
    EXPECT_TRUE(seen);
}

// One signature in three forms, DER, Base64 between markers and bare Base64, has to load with the
// same result: page 2, an open message and one signer.
TEST_F(WizardTest, Base64FilesWithAndWithoutMarkersLoadLikeTheDerFile) {
    std::string missing;
    if (!LoadRoadAvailable(&missing)) GTEST_SKIP() << missing << " is not on main yet";
    const std::string sample = testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq";
    const std::string pem = profile->Path("exemplo.pem");
    const std::string bare = profile->Path("exemplo.b64");
    ASSERT_EQ(testsupport::Run("openssl cms -cmsout -inform DER -in " + testsupport::Quote(sample) +
                               " -outform PEM -out " + testsupport::Quote(pem)),
              0);
    // The PEM markers of openssl are "-----BEGIN CMS-----"; the file of the
    // system's producers carries the PKCS7 ones.
    std::string text = testsupport::ReadText(pem);
    std::string body;
    // Splits the text at line feeds. A last line without one is taken to the end of the text, and
    // the position is then set to the size, which ends the loop.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // rfind with start position 0 can match at the beginning alone, so this tests for a
        // prefix. Lines that begin with five dashes are the markers; what remains is the bare
        // Base64.
        if (line.rfind("-----", 0) != 0) body += line + "\n";
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    testsupport::WriteText(pem, "-----BEGIN PKCS7-----\n" + body + "-----END PKCS7-----\n");
    testsupport::WriteText(bare, body);
    StartForms();
    for (const std::string& file : {sample, pem, bare}) {
        // Starts from page 0 each time, even if an earlier file failed and left the wizard
        // elsewhere, so that one failure does not carry over to the next file.
        MainForm->PageControl->SetActivePageIndex(0);
        Click(MainForm->AvancarImage);
        MainForm->SelectTabSheet->FileNameEdit->setText(Q(file));
        answers->Clear();
        Click(MainForm->AvancarImage);
        EXPECT_TRUE(answers->Messages().isEmpty()) << file << ": " << answers->Messages().join("|").toStdString();
        EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 2) << file;
        EXPECT_NE(MainForm->Session.MsgHandle, nullptr) << file;
        EXPECT_EQ(Lib::SignerInfoCount(MainForm->Session.MsgHandle), 1) << file;
        if (Lib::Available("_BuildSignerInfoList")) {
            EXPECT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 1) << file;
        }
        // Two steps back, from page 2 to 1 and from 1 to 0, which takes the wizard out of the
        // loaded message through the ordinary buttons.
        Click(MainForm->VoltarImage);
        Click(MainForm->VoltarImage);
    }
}

TEST_F(WizardTest, CertificateDetailFillsItsThreeTabs) {
    StartForms();
    const std::vector<uint8_t> der = testsupport::ReadFile(testsupport::Pki("a1.der"));
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    bool seen = false;
    answers->onDialog = [&](QWidget* w) {
        if (w != CertDetailForm) return false;
        seen = true;
        auto* list = CertDetailForm->ListView;
        QStringList captions;
        for (int i = 0; i < list->topLevelItemCount(); ++i) captions << list->topLevelItem(i)->text(0);
        // value(0) gives an empty string when the list has no rows, where an index would abort;
        // the expectation then fails with a readable text.
        EXPECT_EQ(captions.value(0), QStringLiteral("Versão"));
        EXPECT_EQ(list->topLevelItem(0)->text(1), "V3");
        EXPECT_TRUE(captions.contains(QStringLiteral("Algoritmo da Assinatura")));
        EXPECT_TRUE(captions.contains(QStringLiteral("Assunto")));
        EXPECT_TRUE(captions.contains(QStringLiteral("Serial")));
        EXPECT_TRUE(captions.contains(QStringLiteral("Chave Pública")));
        EXPECT_TRUE(captions.contains(QStringLiteral("Key Usage")));
        EXPECT_TRUE(captions.contains(QStringLiteral("CPF")));
        EXPECT_TRUE(captions.contains(QStringLiteral("Título de eleitor")));
        EXPECT_FALSE(CertDetailForm->ValidadeLabel->text().isEmpty());
        EXPECT_TRUE(CertDetailForm->ValidadeLabel->text().contains(QStringLiteral(" até ")));
        // Chain, CRL and key-usage verdicts from the caller's codes.
        const int rows = CertDetailForm->StatusListView->topLevelItemCount();
        EXPECT_GE(rows, 3);
        // The certificate's type is read from a formatted policies text. With that function there
        // are four rows, the type before the three verdicts; without it there may be just the
        // three.
        if (Lib::Available("CryptFormatObject")) {
            // The type read from the certificate-policies text comes first.
            EXPECT_EQ(rows, 4);
            // A failed EXPECT does not stop the test, so the count is checked again before row 0
            // is used as the type row.
            if (rows == 4) {
                EXPECT_EQ(CertDetailForm->StatusListView->topLevelItem(0)->text(0),
                          QStringLiteral("Certificado Tipo"));
                EXPECT_EQ(CertDetailForm->StatusListView->topLevelItem(0)->text(1), "A1");
            }
        }
        if (rows >= 3) {
            // The rows are counted from the end because the type row at the front may be absent:
            // key purpose is the last one and the CRL check the one before it.
            QTreeWidgetItem* last = CertDetailForm->StatusListView->topLevelItem(rows - 1);
            EXPECT_EQ(last->text(0), QStringLiteral("Propósito da chave"));
            EXPECT_EQ(last->text(1), QStringLiteral("Válido"));
            EXPECT_EQ(CertDetailForm->StatusListView->topLevelItem(rows - 2)->text(1),
                      QStringLiteral("Não realizada"));
        }
        EXPECT_FALSE(CertDetailForm->CN_Memo->toPlainText().isEmpty());
        Screenshot(CertDetailForm, "dialog-certificate-general");
        CertDetailForm->PageControl1->setCurrentIndex(1);
        list->SelectRow(static_cast<int>(captions.indexOf(QStringLiteral("Chave Pública"))));
        // Selecting the public key has to give the memo the font of FontePadrao, so the family is
        // compared with that widget's and not with a fixed name.
        EXPECT_EQ(CertDetailForm->ExtendedMemo->font().family(), CertDetailForm->FontePadrao->font().family());
        Screenshot(CertDetailForm, "dialog-certificate-details");
        CertDetailForm->PageControl1->setCurrentIndex(2);
        // The chain from the root down to the certificate (the test root is trusted in a test build).
        EXPECT_EQ(CertDetailForm->TreeView->topLevelItemCount(), 1);
        Screenshot(CertDetailForm, "dialog-certificate-chain");
        CertDetailForm->OkButton->click();
        return true;
    };
    // The codes go in as chain 0, CRL 0 and key usage 1, which the list shows as "Não realizada"
    // for the CRL and "Válido" for the key purpose. The call returns when the dialog closes, so
    // the certificate may be freed right after it.
    FillCertificateDetail(cert, 0, 0, 1);
    CertFreeCertificateContext(cert);
    EXPECT_TRUE(seen);
}

// The verdict list of the general tab shows every row whole: long verdicts
// wrap within the list, the list is as tall as its rows (no sideways scroll
// bar over the last one) and the fields below it move down when it grows.
TEST_F(WizardTest, CertificateDetailVerdictsShowEveryRowWhole) {
    StartForms();
    const std::vector<uint8_t> der = testsupport::ReadFile(testsupport::Pki("a1.der"));
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    namespace result = marsibel::result;
    // A signer's verdict that failed by its signature. It is passed by pointer in the third case,
    // while the other two pass null for a certificate shown without a signer.
    SignerVerdict failed;
    failed.signatureValid = false;
    failed.detail = QStringLiteral("Assinatura inválida.");
    struct Case {
        const char* name;
        CertificateStatus status;
        const SignerVerdict* signer;
    } cases[] = {
        {"valid", CertificateStatusOf(0, 0, 1), nullptr},
        {"long verdicts",
         CertificateStatusOf(result::CHAIN_NOT_TIME_VALID, result::OUTSIDE_CRL_PERIOD, result::CHAIN_KEY_USAGE_INVALID),
         nullptr},
        {"a failed signature above them",
         CertificateStatusOf(result::CHAIN_SIGNATURE_INVALID, result::OUTSIDE_CRL_PERIOD, result::CHAIN_KEY_USAGE_INVALID),
         &failed},
    };
    // The same dialog is filled three times, from short verdicts to long ones with a failed
    // signature on top. The list therefore has to adapt its height anew and cannot keep that of
    // the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        answers->onDialog = [&](QWidget* w) {
            if (w != CertDetailForm) return false;
            seen = true;
            TListView* list = CertDetailForm->StatusListView;
            EXPECT_GE(list->topLevelItemCount(), 4);
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
            EXPECT_LE(list->header()->length(), list->viewport()->width());  // no text beyond the right edge
            // The space the style keeps free on each side of a cell's text, plus one pixel. With a
            // style value of 2 the margin is 3, so a column of 200 pixels leaves 200 - 2 * 3 = 194
            // for the text.
            const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
            for (int r = 0; r < list->topLevelItemCount(); ++r) {
                QTreeWidgetItem* item = list->topLevelItem(r);
                SCOPED_TRACE(item->text(0).toStdString());
                const QRect row = list->visualItemRect(item);
                EXPECT_GE(row.top(), 0);
                // A QRect's bottom is its last pixel inside, so for a viewport 100 pixels high the
                // greatest allowed value is 99.
                EXPECT_LE(row.bottom(), list->viewport()->height() - 1);
                // Measures how high the verdict becomes when wrapped to the column's inner width.
                // The height of 1000 is merely a generous limit, so that the measured text is not
                // bounded by it; the row has to be at least as high as the result.
                const QRect text = list->fontMetrics().boundingRect(
                    QRect(0, 0, list->columnWidth(1) - 2 * margin, 1000), Qt::TextWordWrap, item->text(1));
                EXPECT_LE(text.height(), row.height()) << item->text(1).toStdString();
                EXPECT_GE(list->columnWidth(0), list->fontMetrics().horizontalAdvance(item->text(0)));
            }
            // The list grows with its rows, and the fields under it have to move. These two checks
            // catch an overlap with the memo below and a last label pushed out of the tab.
            EXPECT_LT(list->geometry().bottom(), CertDetailForm->CN_Memo->geometry().top());
            EXPECT_LT(CertDetailForm->ValidadeLabel->geometry().bottom(), CertDetailForm->GeralTabSheet->height());
            // c is a reference into the array, so the difference of the addresses is the case's
            // index and the pictures are numbered 0, 1 and 2. A copy in the loop head would break
            // this.
            Screenshot(CertDetailForm, QStringLiteral("dialog-certificate-verdicts-") + QString::number(&c - cases));
            CertDetailForm->OkButton->click();
            return true;
        };
        FillCertificateDetail(cert, c.status, c.signer);
        EXPECT_TRUE(seen);
    }
    CertFreeCertificateContext(cert);
}

// Until the library's certificate list is there, the page's rows are made
// from the profile's "MY" store as that list would make them.
void FillCertListFromMyStore() {
    HCERTSTORE store = Lib::OpenMyStore();
    // Passing null begins the walk, passing the current context asks for the next, and null as a
    // result ends it. The records take texts out of the context and keep no pointer to it, so they
    // remain valid after the store is closed.
    for (PCCERT_CONTEXT c = Lib::EnumCertificates(store, nullptr); c; c = Lib::EnumCertificates(store, c)) {
        Lib::CertRecord rec;
        rec.holderName = Lib::SimpleDisplayName(c, false);
        rec.issuer = Lib::SimpleDisplayName(c, true);
        // The serial number and the public key are stored as hexadecimal text in the record and in
        // the row alike.
        rec.serialNumber = HexSerial(c->pCertInfo->SerialNumber);
        rec.publicKey = HexPublicKey(c->pCertInfo->SubjectPublicKeyInfo.PublicKey);
        rec.statusText = QStringLiteral("Válido");
        // 1 is the code that counts as a valid key usage. Together with the image 0 of the row it
        // makes the certificate selectable.
        rec.keyUsageStatus = 1;
        // A record is added together with its row, so both lists keep the same order as long as
        // they started out empty.
        MainForm->Session.CertList.push_back(rec);
        MainForm->CertTabSheet->CertListView->AddItem(
            rec.holderName, {QString(), QString(), "Sim", rec.issuer, rec.serialNumber, rec.publicKey, rec.statusText},
            0);
    }
    Lib::CloseStore(store);
}

// The parameter says whether the signing key is protected by a passphrase. Deriving from
// WizardTest keeps its helpers and the fixture at hand.
class FirstSignatureTest : public WizardTest, public ::testing::WithParamInterface<bool> {};

// With an unprotected key, and with a key protected by a passphrase that the
// application's dialog asks for.
TEST_P(FirstSignatureTest, SavedFileVerifiesWithOpenssl) {
    // Walks a first signature from the file to the saved signature with mouse clicks and then has
    // openssl check the result, so that the proof does not rest on the application's own
    // verification.
    if (!Lib::Available("_Sign")) GTEST_SKIP() << "_Sign is not on main yet";
    const bool protectedKey = GetParam();
    std::string log;
    const std::string keyPass = profile->Path("chave.pass");
    // The same passphrase that the dialog is given below. The newline ends the line in the file
    // and is no part of it. The file is written in both runs, but its name is passed on only for
    // the protected key.
    testsupport::WriteText(keyPass, "senha-da-chave\n");
    ASSERT_TRUE(ImportSigner(&log, protectedKey ? keyPass : std::string())) << log;
    int asked = 0;
    answers->onDialog = [&](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) return false;
        // Counts the passphrase dialogs, so the end of the test can tell that a protected key
        // asked and a plain one did not.
        ++asked;
        d->setTextValue("senha-da-chave");
        d->accept();
        return true;
    };
    ASSERT_TRUE(Lib::RegWriteInt("LAST_OP", 1));
    ASSERT_TRUE(Lib::RegWriteInt("VERIFYCRL", 0));  // no distribution point to fetch from here
    const std::string doc = profile->Path("contrato.txt");
    testsupport::WriteText(doc, "Contrato de prestação de serviços.\nAs partes concordam.\n");
    StartForms();
    ASSERT_TRUE(MainForm->MainTabSheet->NewSigRadioButton->isChecked());
    Click(MainForm->AvancarImage);
    EXPECT_EQ(MainForm->Session.CurrentOp, 1);
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(doc));
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 3);
    if (!Lib::Available("_BuildCertsList")) FillCertListFromMyStore();
    ASSERT_GE(MainForm->CertTabSheet->CertListView->topLevelItemCount(), 1)
        << answers->Messages().join("|").toStdString();
    Screenshot(MainForm, "page3-certificates-of-profile");
    int row = -1;
    // Goes through all rows without stopping, so the last one with image 0, an unrestricted
    // certificate, is used. If there is none, row stays -1 and the assertion below quotes the
    // first row's status text.
    for (int i = 0; i < MainForm->CertTabSheet->CertListView->topLevelItemCount(); ++i)
        if (TListView::ImageIndex(MainForm->CertTabSheet->CertListView->topLevelItem(i)) == 0) row = i;
    ASSERT_GE(row, 0) << "every certificate is restricted: "
                      << TListView::SubItem(MainForm->CertTabSheet->CertListView->topLevelItem(0), 6).toStdString();
    MainForm->CertTabSheet->CertListView->SelectRow(row);
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 5) << answers->Messages().join("|").toStdString();
    EXPECT_EQ(MainForm->NewSigConfTabSheet->LenLabel->text(),
              QString::number(testsupport::ReadFile(doc).size()) + " bytes");
    EXPECT_FALSE(MainForm->NewSigConfTabSheet->CertLabel->text().isEmpty());
    EXPECT_TRUE(MainForm->NewSigConfTabSheet->TimeLabel->text().endsWith(" GMT"));
    Screenshot(MainForm, "page5-sign-confirmation-a1");
    Click(MainForm->AvancarImage);  // "Assinar"
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 6) << answers->Messages().join("|").toStdString();
    // The document's buffer is given up once the signature exists; the end page works with
    // SignedBytes.
    EXPECT_EQ(MainForm->Session.DocData, nullptr);
    // The proposed name is still the document's own. Saving appends .DVQ to it, which is why the
    // file is looked for under doc + ".DVQ".
    EXPECT_EQ(MainForm->EndTabSheet->SaveEdit->text(), Q(doc));
    answers->Clear();
    Click(MainForm->AvancarImage);  // "Concluir"
    const std::string saved = doc + ".DVQ";
    // The save confirmation and then the remark that the document has no mail body. A third
    // message would mean that an unexpected question was asked.
    ASSERT_EQ(answers->Messages().size(), 2) << answers->Messages().join("|").toStdString();
    EXPECT_EQ(answers->Messages()[0], QStringLiteral("Assinatura salva.\n") + Q(saved));
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 0);
    std::string out;
    const std::string content = profile->Path("conteudo.txt");
    // The exit code is 0 only if the signature and the chain up to the test root hold. -purpose
    // any keeps openssl from demanding a mail certificate, and -binary stops it from translating
    // line ends in the content.
    EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -in " + testsupport::Quote(saved) +
                                   " -CAfile " + testsupport::Quote(testsupport::Pki("root.pem")) +
                                   " -purpose any -out " + testsupport::Quote(content),
                               &out),
              0)
        << out;
    // The content taken out of the signature equals the document byte for byte, so the file
    // carries the document and not just a digest of it.
    EXPECT_EQ(testsupport::ReadFile(content), testsupport::ReadFile(doc));
    // The two sides have to agree: at least one dialog for the protected key, none for the plain
    // key.
    EXPECT_EQ(asked > 0, protectedKey);
    // The operation is remembered for the next start.
    Click(MainForm->SairImage);
    int v = 0;
    ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "LAST_OP", &v));
    EXPECT_EQ(v, 1);
}

// Runs the test once for each value. The generated names end in PlainKey for false and
// ProtectedKey for true, so a failure tells which key it was.
INSTANTIATE_TEST_SUITE_P(Keys, FirstSignatureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ProtectedKey" : "PlainKey"; });

// Adds a second signature to the sample, saves it over the loaded file and checks the result in
// three ways: with openssl, with Bouncy Castle and by opening it again in the wizard.
TEST_F(WizardTest, CoSignatureKeepsTheProposedNameAfterTheSingleFileQuestion) {
    std::string log;
    // The policy of the settings (AD-RB, its newest version) accepts an A1
    // certificate of at most a year: one issued now signs.
    ASSERT_TRUE(ImportShortLivedSigner(profile->dir(), &log)) << log;
    ASSERT_TRUE(Lib::RegWriteInt("VERIFYCRL", 0));
    const std::string file = profile->Path("exemplo.dvq");
    testsupport::WriteFile(file, testsupport::ReadFile(testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq"));
    StartForms(Q(file));
    ASSERT_TRUE(MainForm->AdapterLoaded) << startupMessages.join("|").toStdString();
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 3);
    if (!Lib::Available("_BuildCertsList")) FillCertListFromMyStore();
    ASSERT_GE(MainForm->CertTabSheet->CertListView->topLevelItemCount(), 1);
    MainForm->CertTabSheet->CertListView->SelectRow(0);
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 4) << answers->Messages().join("|").toStdString();
    // The confirmation shows the size of the loaded signature file, not that of the document
    // inside it.
    EXPECT_EQ(MainForm->OldSigConfTabSheet->OldLenLabel->text(),
              QString::number(testsupport::ReadFile(file).size()) + " bytes");
    Click(MainForm->AvancarImage);  // "Assinar"
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kEnd) << answers->Messages().join("|").toStdString();
    answers->Clear();
    answers->Queue(QMessageBox::Yes);
    Click(MainForm->AvancarImage);  // "Concluir": the proposed name is the loaded file
    ASSERT_GE(answers->Messages().size(), 2);
    // The first message is the single-file question, which shows that the proposed name was left
    // at the loaded file and that the co-signature was recognised as such.
    EXPECT_TRUE(answers->Messages()[0].contains(QStringLiteral("Sobrescrevê-lo resultará em um único arquivo")));
    EXPECT_EQ(answers->Messages()[1], QStringLiteral("Assinatura salva.\n") + Q(file));
    std::string out;
    // The signed content is thrown away, since here only the verdict counts: the exit code covers
    // both signatures in the file.
    EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -in " + testsupport::Quote(file) +
                                   " -CAfile " + testsupport::Quote(testsupport::Pki("root.pem")) +
                                   " -purpose any -out /dev/null",
                               &out),
              0)
        << out;
    // A second implementation counts the signers and checks each one, so a file that kept just the
    // new signature would be caught by the count of 2.
    const testsupport::BcResult bc = testsupport::BouncyCastleCheck(file);
    EXPECT_EQ(bc.signers, 2) << bc.error;
    EXPECT_TRUE(bc.AllVerified()) << bc.error;

    // Opened again for verification: both signers, each row with its
    // verdict, which holds the engine's policy verdict.
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kMain);
    MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
    Click(MainForm->AvancarImage);
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(file));
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify) << answers->Messages().join("|").toStdString();
    ASSERT_EQ(MainForm->Session.SignerList.size(), 2u);
    ASSERT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const Lib::SignerRecord& s = MainForm->Session.SignerList[static_cast<size_t>(i)];
        QTreeWidgetItem* row = MainForm->VerifyTabSheet->SignersListView->topLevelItem(i);
        // A signer counts as valid when the status code is not negative and no status text was
        // given. Status 0 with an empty text is "Válido"; status 0 with a text is "Inválido", as
        // is any negative status.
        const bool valid = s.signatureStatus >= 0 && s.statusText.isEmpty();
        EXPECT_EQ(row->text(0), valid ? QStringLiteral("Válido") : QStringLiteral("Inválido")) << i;
        EXPECT_FALSE(TListView::SubItem(row, 4).isEmpty()) << i;
    }
    // The new signer passed the policy of the settings.
    const Lib::SignerRecord& added = MainForm->Session.SignerList[1];
    EXPECT_GE(added.signatureStatus, 0) << added.statusText.toStdString();
    EXPECT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItem(1)->text(0), QStringLiteral("Válido"))
        << added.statusText.toStdString();
    Screenshot(MainForm, "cosign-verify-two-signers");
}

}  // namespace

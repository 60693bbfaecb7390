// A signature file that carries a workflow text in an unsigned attribute of
// its signer, loaded through the wizard.
#include "AppTestSupport.h"

#include "Forms.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Texts.h"

#include "SignedFileEdits.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>

using namespace apptest;

namespace {

using Bytes = std::vector<uint8_t>;

// The result must be asserted, since the tests go on to write the contents of out to disk as the
// file to load.
bool AddWorkflow(const Bytes& file, const std::string& text, Bytes* out) {
    return testsupport::AddWorkflowAttribute(file, text, out);
}

// Each value here is matched by an expectation below: COUNT 2 gives two tabs, TEXT_2_NAME gives
// the second tab's caption, and NAME gives the pending row. Change the text and the expectations
// together.
const char kWorkflow[] =
    "<TEXTS><COUNT>2</COUNT><TEXT_1_NAME>Termo</TEXT_1_NAME><TEXT_1>Declaro que li o contrato.</TEXT_1>"
    "<TEXT_2_NAME>Sigilo</TEXT_2_NAME><TEXT_2>Manter sigilo.</TEXT_2></TEXTS>"
    "<RECEPIENTS><RECEPIENT><INDEX>1</INDEX><NAME>Beltrana</NAME><CPF>111.222.333-44</CPF>"
    "<EMAIL>beltrana@exemplo.br</EMAIL><ORIGEM>Davro</ORIGEM></RECEPIENT></RECEPIENTS>"
    "<SUBJECT>Contrato para assinar</SUBJECT><BODY>Segue o contrato.</BODY>";

class WorkflowFileTest : public AppFixture {};

TEST_F(WorkflowFileTest, TermsRecipientsAndMailAreReadFromTheFile) {
    // Skips the test instead of failing it when the library lacks either entry point.
    for (const char* name : {"_SignedDataLoad", "_SignedDataGetSignerInfoCount"})
        if (!Lib::Available(name)) GTEST_SKIP() << name << " is not on main yet";
    Bytes file;
    // The two characters "xx" put the first tag at offset 2, so the tags have to be found when the
    // text does not begin with one.
    ASSERT_TRUE(AddWorkflow(testsupport::ReadFile(testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq"),
                            std::string("xx") + kWorkflow, &file));
    const std::string path = profile->Path("fluxo.dvq");
    testsupport::WriteFile(path, file);
    std::string out;
    // Still a signature that openssl accepts: unsigned attributes are not signed.
    ASSERT_EQ(testsupport::Run("openssl cms -verify -inform DER -in " + testsupport::Quote(path) + " -CAfile " +
                                   testsupport::Quote(testsupport::Pki("root.pem")) + " -purpose any -out /dev/null",
                               &out),
              0)
        << out;
    // Passing the path at start is enough to bring the wizard to page index 2, with no button
    // click. If it stops elsewhere, the assertion prints the messages collected so far.
    StartForms(QString::fromStdString(path));
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2) << answers->Messages().join("|").toStdString();
    // Signers count from zero, so 0 is the first signer; -1, expected at the end, means that none
    // carries a workflow.
    EXPECT_EQ(MainForm->Session.WorkflowSigner, 0);
    EXPECT_EQ(MainForm->Session.MailSubject, "Contrato para assinar");
    EXPECT_EQ(MainForm->Session.MailBody, "Segue o contrato.");
    // The session keeps what is inside TEXTS without the enclosing tag, so it starts at COUNT.
    EXPECT_TRUE(MainForm->Session.TermsText.startsWith("<COUNT>2</COUNT>"));
    EXPECT_EQ(TextsForm->TabControl->count(), 2);
    EXPECT_EQ(TextsForm->TabControl->tabText(1), "Sigilo");
    // No tab has been selected by the test, so the memo shows TEXT_1.
    EXPECT_EQ(TextsForm->Memo->toPlainText(), QStringLiteral("Declaro que li o contrato."));
    // The expected signer is pending until someone with that CPF signs.
    bool pending = false;
    // State and name must match on the same row; a pending row for somebody else does not count.
    for (int i = 0; i < MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = MainForm->VerifyTabSheet->SignersListView->topLevelItem(i);
        if (row->text(0) == QStringLiteral("Pendente") && TListView::SubItem(row, 0) == "Beltrana") pending = true;
    }
    EXPECT_TRUE(pending);
    Screenshot(MainForm, "page2-workflow-file");
    // Another file without workflow text: the state does not linger.
    MainForm->PageControl->SetActivePageIndex(0);
    answers->Clear();
    // Two clicks lead from page index 0 to 2, with the file name entered between them.
    MainForm->GoButtonClick();
    MainForm->SelectTabSheet->FileNameEdit->setText(QString::fromStdString(testsupport::SourceRoot() +
                                                           "/signer-app/resources/exemplo.dvq"));
    MainForm->GoButtonClick();
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
    // This is the file the first one was built from, so only the added attribute differs.
    EXPECT_TRUE(MainForm->Session.MailBody.isEmpty());
    EXPECT_TRUE(MainForm->Session.TermsText.isEmpty());
    EXPECT_EQ(MainForm->Session.WorkflowSigner, -1);
}

// Text without any tags must not stop the load: page index 2 is still reached, with terms and mail
// body empty.
TEST_F(WorkflowFileTest, AnAttributeOfAnotherKindIsNoWorkflow) {
    if (!Lib::Available("_SignedDataLoad")) GTEST_SKIP() << "_SignedDataLoad is not on main yet";
    Bytes file;
    ASSERT_TRUE(AddWorkflow(testsupport::ReadFile(testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq"),
                            "sem marcas de workflow", &file));
    const std::string path = profile->Path("sem.dvq");
    testsupport::WriteFile(path, file);
    StartForms(QString::fromStdString(path));
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
    EXPECT_TRUE(MainForm->Session.TermsText.isEmpty());
    EXPECT_TRUE(MainForm->Session.MailBody.isEmpty());
}

}  // namespace

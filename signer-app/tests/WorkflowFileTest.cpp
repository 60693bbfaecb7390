// A signature file that carries a workflow text in an unsigned attribute of
// its signer, loaded through the wizard.
#include "AppTestSupport.h"

#include "Forms.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Texts.h"

#include "platform/der.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>

using namespace apptest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Whole(const der::Reader::Element& e) { return e.bytes(); }

// The signed file with an unsigned attribute 1.3.6.1.4.1.19705.1 added to its
// first signer: one value, a ContentInfo whose content is the text.
bool AddWorkflow(const Bytes& file, const std::string& text, Bytes* out) {
    der::Reader top(file.data(), file.size()), ci, exp, sd, set;
    der::Reader::Element oid;
    if (!top.Read(der::kSequence, ci) || !ci.Next(oid) || !ci.Read(der::ContextTag(0, true), exp) ||
        !exp.Read(der::kSequence, sd))
        return false;
    std::vector<der::Reader::Element> parts;
    while (!sd.empty()) {
        der::Reader::Element e;
        if (!sd.Next(e)) return false;
        parts.push_back(e);
    }
    if (parts.empty() || parts.back().tag != der::kSet) return false;
    der::Reader signers = parts.back().contents;
    der::Reader::Element first;
    if (!signers.Next(first)) return false;
    const Bytes firstContent(first.contents.data(), first.contents.data() + first.contents.size());
    const Bytes dataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes value = Tlv(0x30, Cat({dataOid, Tlv(0xA0, Tlv(0x04, Bytes(text.begin(), text.end())))}));
    const Bytes workflowOid{0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x99, 0x79, 0x01};
    const Bytes attribute = Tlv(0x30, Cat({workflowOid, Tlv(0x31, value)}));
    const Bytes signer = Tlv(0x30, Cat({firstContent, Tlv(0xA1, attribute)}));
    Bytes restOfSet(signers.data(), signers.data() + signers.size());
    Bytes sdContent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Bytes w = Whole(parts[i]);
        sdContent.insert(sdContent.end(), w.begin(), w.end());
    }
    const Bytes newSet = Tlv(0x31, Cat({signer, restOfSet}));
    *out = Tlv(0x30, Cat({Whole(oid), Tlv(0xA0, Tlv(0x30, Cat({sdContent, newSet})))}));
    return true;
}

const char kWorkflow[] =
    "<TEXTS><COUNT>2</COUNT><TEXT_1_NAME>Termo</TEXT_1_NAME><TEXT_1>Declaro que li o contrato.</TEXT_1>"
    "<TEXT_2_NAME>Sigilo</TEXT_2_NAME><TEXT_2>Manter sigilo.</TEXT_2></TEXTS>"
    "<RECEPIENTS><RECEPIENT><INDEX>1</INDEX><NAME>Beltrana</NAME><CPF>111.222.333-44</CPF>"
    "<EMAIL>beltrana@exemplo.br</EMAIL><ORIGEM>Davro</ORIGEM></RECEPIENT></RECEPIENTS>"
    "<SUBJECT>Contrato para assinar</SUBJECT><BODY>Segue o contrato.</BODY>";

class WorkflowFileTest : public AppFixture {};

TEST_F(WorkflowFileTest, TermsRecipientsAndMailAreReadFromTheFile) {
    for (const char* name : {"_SignedDataLoad", "_SignedDataGetSignerInfoCount"})
        if (!Lib::Available(name)) GTEST_SKIP() << name << " is not on main yet";
    Bytes file;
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
    StartForms(QString::fromStdString(path));
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2) << answers->Messages().join("|").toStdString();
    EXPECT_EQ(MainForm->Session.WorkflowSigner, 0);
    EXPECT_EQ(MainForm->Session.MailSubject, "Contrato para assinar");
    EXPECT_EQ(MainForm->Session.MailBody, "Segue o contrato.");
    EXPECT_TRUE(MainForm->Session.TermsText.startsWith("<COUNT>2</COUNT>"));
    EXPECT_EQ(TextsForm->TabControl->count(), 2);
    EXPECT_EQ(TextsForm->TabControl->tabText(1), "Sigilo");
    EXPECT_EQ(TextsForm->Memo->toPlainText(), QStringLiteral("Declaro que li o contrato."));
    // The expected signer is pending until someone with that CPF signs.
    bool pending = false;
    for (int i = 0; i < MainForm->SignersListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = MainForm->SignersListView->topLevelItem(i);
        if (row->text(0) == QStringLiteral("Pendente") && TListView::SubItem(row, 0) == "Beltrana") pending = true;
    }
    EXPECT_TRUE(pending);
    Screenshot(MainForm, "page2-workflow-file");
    // Another file without workflow text: the state does not linger.
    MainForm->PageControl->SetActivePageIndex(0);
    answers->Clear();
    MainForm->GoButtonClick();
    MainForm->FileNameEdit->setText(QString::fromStdString(testsupport::SourceRoot() +
                                                           "/signer-app/resources/exemplo.dvq"));
    MainForm->GoButtonClick();
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
    EXPECT_TRUE(MainForm->Session.MailBody.isEmpty());
    EXPECT_TRUE(MainForm->Session.TermsText.isEmpty());
    EXPECT_EQ(MainForm->Session.WorkflowSigner, -1);
}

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

// The rows of the verification page: expected signers of the workflow text
// matched to the actual ones, verdicts, and the passphrase dialog.
#include "AppTestSupport.h"

#include "Forms.h"
#include "Main.h"
#include "Passphrase.h"
#include "SignerVerdict.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>

using namespace apptest;

namespace {

// Builds a record with the fields the rows depend on. Key usage and CRL status keep the record's
// defaults, and tests that need them set them afterwards. The defaults here give an empty status
// text and a chain status of 0.
Lib::SignerRecord Signer(const QString& name, const QString& cpf, int signatureStatus, const QString& status = {},
                         int chainStatus = 0) {
    Lib::SignerRecord s;
    s.holderName = name;
    s.cpf = cpf;
    s.signatureStatus = signatureStatus;
    s.statusText = status;
    s.chainStatus = chainStatus;
    s.signingTime = "261218093015";
    s.email = name.toLower() + "@exemplo.br";
    return s;
}

// A copy of one list row as plain values. The caption is the tree item's own first column, and the
// other texts are sub-items, whose numbers are counted from the column after it.
struct Row {
    QString caption, name, detail, index, cpf;
    int image;
};

// Takes a snapshot, so it has to be called again after each matching; rows read earlier do not
// follow the list.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int i = 0; i < MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = MainForm->VerifyTabSheet->SignersListView->topLevelItem(i);
        rows.push_back({it->text(0), TListView::SubItem(it, 0), TListView::SubItem(it, 4), TListView::SubItem(it, 5),
                        TListView::SubItem(it, 6), TListView::ImageIndex(it)});
    }
    return rows;
}

class SignerRowsTest : public AppFixture {};

TEST_F(SignerRowsTest, ExpectedSignersAreMatchedByNormalisedCpf) {
    StartForms();
    // The carrier is given by its position in SignerList, here the first record; the other tests
    // use -1 for no carrier.
    MainForm->Session.WorkflowSigner = 0;
    MainForm->Session.SignerList = {
        // The workflow carrier: valid signature, root outside ICP-Brasil, accepted.
        Signer("Emissor", "99999999999", 1, "\r\nCertificado não-ICP", -315),
        Signer("Ana", "12345678909", 1),
        Signer("Bruno", "98765432100", 1, "Certificado revogado"),
        Signer("Estranho", "", -127, "\r\nErro ao verficar o ATTACHED"),
        Signer("SemCert", "", -611, "Certificado não encontrado"),
    };
    // The recipients are given out of INDEX order and with their CPF written in other ways.
    // "0123.456.789-09" loses its punctuation and its leading zero and becomes 12345678909, Ana's
    // CPF; "987.654.321-00" becomes Bruno's. Carla has no signer.
    MainForm->VerifyTabSheet->LoadRecipients(
        "<RECEPIENT><INDEX>2</INDEX><NAME>Bruno B.</NAME><CPF>987.654.321-00</CPF></RECEPIENT>"
        "<RECEPIENT><INDEX>1</INDEX><NAME>Ana A.</NAME><CPF>0123.456.789-09</CPF></RECEPIENT>"
        "<RECEPIENT><INDEX>3</INDEX><NAME>Carla</NAME><CPF>11122233344</CPF></RECEPIENT>");
    MainForm->VerifyTabSheet->MatchSignersToRecipients();
    auto rows = Rows();
    // Three expected rows come first, then one for each of the three signers that match none of
    // them: the carrier, Estranho and SemCert.
    ASSERT_EQ(rows.size(), 6u);
    // Pending rows in INDEX order, filled by the signers that match them.
    EXPECT_EQ(rows[0].name, "Ana A.");
    EXPECT_EQ(rows[0].caption, QStringLiteral("Válido"));
    // On a filled row this column holds the signer's position in SignerList, which for Ana equals
    // her INDEX; TwoSignersOfOneCpfFillTwoRowsInOrder has a case where the two differ.
    EXPECT_EQ(rows[0].index, "1");
    EXPECT_EQ(rows[1].name, "Bruno B.");
    EXPECT_EQ(rows[1].caption, QStringLiteral("Inválido"));
    // The signature itself passed, so the detail wraps the status text in a sentence that says so,
    // unlike the failed signatures further down.
    EXPECT_EQ(rows[1].detail, QStringLiteral("Inválido: Certificado revogado, porém a assinatura está válida."));
    EXPECT_EQ(rows[1].image, 1);
    EXPECT_EQ(rows[2].name, "Carla");
    EXPECT_EQ(rows[2].caption, QStringLiteral("Pendente"));
    EXPECT_EQ(rows[2].image, 6);
    // The carrier is never matched; it is added and accepted with its outside root.
    EXPECT_EQ(rows[3].name, "Emissor");
    EXPECT_EQ(rows[3].caption, QStringLiteral("Válido"));
    EXPECT_EQ(rows[3].image, 0);
    // Accepting the carrier also writes to the session: its chain status of -315 has become 0.
    EXPECT_EQ(MainForm->Session.SignerList[0].chainStatus, 0);
    // Unexpected signers: running numbers in place of a missing CPF.
    EXPECT_EQ(rows[4].caption, QStringLiteral("Inválido"));
    EXPECT_EQ(rows[4].detail, QStringLiteral("Assinatura inválida.\r\nErro ao verficar o ATTACHED"));
    // The two signers without a CPF take 10 and 11, in the order of the list.
    EXPECT_EQ(rows[4].cpf, "10");
    EXPECT_EQ(rows[5].detail, QStringLiteral("Certificado não encontrado"));
    EXPECT_EQ(rows[5].cpf, "11");
    // The session's pending recipients are the rows still pending.
    ASSERT_EQ(MainForm->Session.PendingRecipients.size(), 1u);
    EXPECT_EQ(MainForm->Session.PendingRecipients[0].name, "Carla");
    Screenshot(MainForm->VerifyTabSheet->SignersListView, "signer-rows-workflow");
}

// One rule for the verdict, whatever the status text says and whichever road
// makes the row: a failed signature check is never "Válido".
TEST_F(SignerRowsTest, AFailedSignatureIsInvalidWhateverItsText) {
    // Negative codes are failed checks, while 0 and 1 both count as a valid signature. The row can
    // still be invalid with a valid one: status 0 with a revoked certificate keeps its text, line
    // break included, inside the "porém a assinatura está válida" sentence. The -611 cases show
    // their text alone, without the "Assinatura inválida." opening.
    const struct {
        int status;
        const char* text;
        const char* caption;
        int image;
        const char* detail;
    } cases[] = {
        {-127, "", "Inválido", 1, "Assinatura inválida."},
        {-127, "\r\nErro ao verficar o ATTACHED\r\nCertificado não-ICP", "Inválido", 1,
         "Assinatura inválida.\r\nErro ao verficar o ATTACHED\r\nCertificado não-ICP"},
        // The engine's verdict replaces the text, without a leading line break.
        {-224, "Um dos SignerInfos possuí uma política de assinatura inválida.", "Inválido", 1,
         "Assinatura inválida.\r\nUm dos SignerInfos possuí uma política de assinatura inválida."},
        {-611, "A assinatura não pode ser verificada devido a ausência do certificado associado", "Inválido", 1,
         "A assinatura não pode ser verificada devido a ausência do certificado associado"},
        {1, "", "Válido", 0, "Válido"},
        {0, "\r\nCertificado revogado antes da assinatura", "Inválido", 1,
         "Inválido: \r\nCertificado revogado antes da assinatura, porém a assinatura está válida."},
    };
    StartForms();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " [" + c.text + "]");
        const Lib::SignerRecord s = Signer("Ana", "12345678909", c.status, QString::fromUtf8(c.text));
        // The rule is checked on its own first, then through the page, so a failure shows whether
        // the verdict or the making of the row is at fault.
        const SignerVerdict v = VerdictOf(s);
        EXPECT_EQ(v.caption.toStdString(), c.caption);
        EXPECT_EQ(v.image, c.image);
        EXPECT_EQ(v.detail.toStdString(), c.detail);
        EXPECT_EQ(v.signatureValid, c.status >= 0);
        // Matched to an expected signer, and not expected at all.
        for (bool expected : {true, false}) {
            // The list is emptied and the session's signers replaced on each round, so the single
            // row read back belongs to this case.
            MainForm->VerifyTabSheet->SignersListView->clear();
            MainForm->Session.WorkflowSigner = -1;
            MainForm->Session.SignerList = {s};
            if (expected)
                MainForm->VerifyTabSheet->LoadRecipients(
                    "<RECEPIENT><INDEX>1</INDEX><NAME>Ana A.</NAME><CPF>123.456.789-09</CPF></RECEPIENT>");
            MainForm->VerifyTabSheet->MatchSignersToRecipients();
            const auto rows = Rows();
            ASSERT_EQ(rows.size(), 1u);
            // A matched row keeps the name given in the recipient list, while an unexpected signer
            // brings the holder's name from its record.
            EXPECT_EQ(rows[0].name.toStdString(), expected ? "Ana A." : "Ana");
            EXPECT_EQ(rows[0].caption.toStdString(), c.caption) << "expected " << expected;
            EXPECT_EQ(rows[0].image, c.image) << "expected " << expected;
            EXPECT_EQ(rows[0].detail.toStdString(), c.detail) << "expected " << expected;
        }
    }
}

// The workflow carrier is accepted with a root outside ICP-Brasil when that
// is its only fault; any other failure in its record or its text keeps it
// "Inválido" (an unsigned attribute never raises a verdict).
TEST_F(SignerRowsTest, WorkflowCarrierIsAcceptedOnlyForAnOutsideRoot) {
    // All cases but "expired" have the accepted chain code -315, so what decides is the rest of
    // the record. A CRL status of 0 or 1 does no harm, and an empty text is accepted too. "another
    // line" has good codes everywhere else and is refused for its extra text line alone; "expired"
    // is refused because -314 is a different chain failure.
    struct Case {
        const char* name;
        int signature, chain, keyUsage, crl;
        const char* text;
        bool accepted;
    } cases[] = {
        {"outside root", 1, -315, 1, 1, "\r\nCertificado não-ICP", true},
        {"outside root, not reported", 1, -315, 1, 0, "", true},
        {"key usage", 1, -315, -312, 0, "\r\nPropósito da chave inválido\r\nCertificado não-ICP", false},
        {"revoked", 1, -315, 1, -301, "\r\nCertificado não-ICP\r\nCertificado revogado antes da assinatura", false},
        {"revoked, time not proven", 1, -315, 1, -302,
         "\r\nCertificado não-ICP\r\nCertificado revogado\r\nO certificado era válido na data de assinatura "
         "declarada pelo signatário, mas essa data não é comprovada por um carimbo do tempo",
         false},
        {"another line", 1, -315, 1, 0, "\r\nCertificado não-ICP\r\nAtributo SIGNING TIME inválido", false},
        {"expired", 1, -314, 1, 0, "\r\nO certificado ou um dos certificados da cadeia está fora do período de validade",
         false},
        {"bad signature", -127, -315, 1, 0, "\r\nErro ao verficar o ATTACHED\r\nCertificado não-ICP", false},
    };
    StartForms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lib::SignerRecord s = Signer("Emissor", "99999999999", c.signature, QString::fromUtf8(c.text), c.chain);
        s.keyUsageStatus = c.keyUsage;
        s.crlStatus = c.crl;
        // The predicate and the row have to agree; the checks below take the same record through
        // the page.
        EXPECT_EQ(OnlyFaultIsNonIcpRoot(s), c.accepted);
        MainForm->VerifyTabSheet->SignersListView->clear();
        MainForm->Session.WorkflowSigner = 0;
        MainForm->Session.SignerList = {s};
        MainForm->VerifyTabSheet->MatchSignersToRecipients();
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].caption.toStdString(), c.accepted ? "Válido" : "Inválido") << rows[0].detail.toStdString();
        EXPECT_EQ(rows[0].image, c.accepted ? 0 : 1);
        // Only an accepted carrier has its chain status cleared; a refused one must keep its code,
        // or its fault would be lost to whatever reads the record later.
        EXPECT_EQ(MainForm->Session.SignerList[0].chainStatus, c.accepted ? 0 : c.chain);
    }
}

// The certificate detail reads the same verdict as the row: the accepted
// carrier's chain row says "Válida", also when its detail is opened after
// the session took the accepted chain, and a signer not accepted keeps the
// outside root's row.
TEST_F(SignerRowsTest, CertificateDetailShowsTheRowsVerdict) {
    StartForms();
    Lib::SignerRecord s = Signer("Emissor", "99999999999", 1, "\r\nCertificado não-ICP", -315);
    s.keyUsageStatus = 1;
    s.crlStatus = 0;
    // The same record is judged twice, without and with the carrier flag. Only the flag turns the
    // chain status from -315 to 0, and with it the caption and the chain row's text and image.
    const SignerVerdict plain = VerdictOf(s);
    EXPECT_EQ(plain.caption, QStringLiteral("Inválido"));
    EXPECT_EQ(plain.chainStatus, -315);
    EXPECT_EQ(plain.certificate.chain.value, Lib::ErrorDescription(-315));
    EXPECT_EQ(plain.certificate.chain.image, 10);
    const SignerVerdict carrier = VerdictOf(s, true);
    EXPECT_EQ(carrier.caption, QStringLiteral("Válido"));
    EXPECT_EQ(carrier.chainStatus, 0);
    EXPECT_EQ(carrier.certificate.chain.value, QStringLiteral("Válida"));
    EXPECT_EQ(carrier.certificate.chain.image, 7);
    // A CRL status of 0 is shown as a check not made, and it does not stop the carrier from being
    // accepted.
    EXPECT_EQ(carrier.certificate.crl.value, QStringLiteral("Não realizada"));
    EXPECT_EQ(carrier.certificate.keyUsage.value, QStringLiteral("Válido"));
    // The record as the session keeps it after the rows are made.
    MainForm->VerifyTabSheet->SignersListView->clear();
    MainForm->Session.WorkflowSigner = 0;
    MainForm->Session.SignerList = {s};
    MainForm->VerifyTabSheet->MatchSignersToRecipients();
    // The session's record now has chain status 0 in place of -315, and judging it again must give
    // the same caption, detail and chain row as before.
    const SignerVerdict again = VerdictOf(MainForm->Session.SignerList[0], true);
    EXPECT_EQ(again.caption, carrier.caption);
    EXPECT_EQ(again.detail, carrier.detail);
    EXPECT_EQ(again.certificate.chain.value, carrier.certificate.chain.value);
    // A certificate of the chooser: the outside root is "Não" and not
    // restricted; another chain failure is "---" and restricted.
    EXPECT_EQ(CertificateStatusOf(-315, 0, 1).icp, QStringLiteral("Não"));
    EXPECT_FALSE(CertificateStatusOf(-315, 0, 1).restricted);
    EXPECT_EQ(CertificateStatusOf(-314, 0, 1).icp, QStringLiteral("---"));
    EXPECT_TRUE(CertificateStatusOf(-314, 0, 1).restricted);
    // With a good chain, a failure in the third argument alone is enough to restrict the
    // certificate.
    EXPECT_TRUE(CertificateStatusOf(1, 0, -303).restricted);
    // The second argument is the CRL status; its code is shown by its description, apart from the
    // chain's result.
    EXPECT_EQ(CertificateStatusOf(1, -302, 1).crl.value, Lib::ErrorDescription(-302));
    EXPECT_EQ(CertificateStatusOf(1, -302, 1).crl.image, 9);
    MainForm->Session.WorkflowSigner = -1;
}

// A signer fills one row and a filled row is not offered again, so the second signer of the same
// CPF goes on to the second row. "0111" matches "111" because leading zeros are dropped.
TEST_F(SignerRowsTest, TwoSignersOfOneCpfFillTwoRowsInOrder) {
    StartForms();
    MainForm->Session.WorkflowSigner = -1;
    MainForm->Session.SignerList = {Signer("Um", "111", 1), Signer("Dois", "111", 1)};
    MainForm->VerifyTabSheet->LoadRecipients("<RECEPIENT><INDEX>1</INDEX><NAME>A</NAME><CPF>111</CPF></RECEPIENT>"
                             "<RECEPIENT><INDEX>2</INDEX><NAME>B</NAME><CPF>0111</CPF></RECEPIENT>");
    MainForm->VerifyTabSheet->MatchSignersToRecipients();
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The position of the signer in SignerList, 0 and 1, has taken the place of the INDEX values 1
    // and 2.
    EXPECT_EQ(rows[0].index, "0");
    EXPECT_EQ(rows[1].index, "1");
    EXPECT_EQ(rows[0].caption, QStringLiteral("Válido"));
    EXPECT_EQ(rows[1].caption, QStringLiteral("Válido"));
    EXPECT_TRUE(MainForm->Session.PendingRecipients.empty());
}

// A CPF of zeros only is reduced to nothing, so "000" equals the empty CPF of the signer and one
// row is filled instead of two being shown.
TEST_F(SignerRowsTest, ASignerWithoutCpfMatchesAnEmptyCpfRow) {
    StartForms();
    MainForm->Session.SignerList = {Signer("Sem", "", 1)};
    MainForm->VerifyTabSheet->LoadRecipients("<RECEPIENT><INDEX>1</INDEX><NAME>Vazio</NAME><CPF>000</CPF></RECEPIENT>");
    MainForm->VerifyTabSheet->MatchSignersToRecipients();
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].caption, QStringLiteral("Válido"));
    EXPECT_EQ(rows[0].name, "Vazio");
}

TEST_F(SignerRowsTest, PendingRowsOpenNoCertificate) {
    StartForms();
    MainForm->VerifyTabSheet->LoadRecipients("<RECEPIENT><INDEX>1</INDEX><NAME>Ana</NAME><CPF>1</CPF></RECEPIENT>");
    // The double click acts on the selected row, so without this the test could pass for want of a
    // row.
    MainForm->VerifyTabSheet->SignersListView->SelectRow(0);
    // The handler turns any dialog into a failure; the message check after the double click covers
    // plain messages as well.
    answers->onDialog = [](QWidget*) {
        ADD_FAILURE() << "a dialog opened for a pending row";
        return false;
    };
    MainForm->VerifyTabSheet->SignersListViewDblClick();
    EXPECT_TRUE(answers->Messages().isEmpty());
}

TEST_F(SignerRowsTest, PassphraseDialogFillsTheBufferOrCancels) {
    StartForms();
    // The handler has to be in place before AskPassphrase is called, since that call returns only
    // once the dialog is answered. It returns true when it has dealt with the dialog and false for
    // a window of another kind.
    answers->onDialog = [](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) return false;
        EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
        // The title bar has room for the whole title beside its buttons.
        QFont bold = d->font();
        bold.setBold(true);
        // Measured in bold, which usually runs wider than the dialog's own font, with 120 pixels
        // added to the title's width.
        EXPECT_GE(d->width(), QFontMetrics(bold).horizontalAdvance(d->windowTitle()) + 120) << d->width();
        Screenshot(d, "dialog-passphrase");
        d->setTextValue("segredo");
        d->accept();
        return true;
    };
    char buffer[16];
    // Filled with a visible character so that a missing terminator shows: "segredo" needs 8 of the
    // 16 bytes, and without its zero the comparison would run on into the x's.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(AskPassphrase(nullptr, "{container}", 1, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "segredo");
    // A passphrase longer than the buffer is refused, not cut.
    answers->onDialog = [](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) return false;
        // 25 characters, while the buffer holds 15 and the terminator.
        d->setTextValue("uma senha comprida demais");
        d->accept();
        return true;
    };
    EXPECT_FALSE(AskPassphrase(nullptr, "{container}", 2, buffer, sizeof buffer));
    answers->onDialog = [](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) return false;
        // Cancelling gives false just as an overlong passphrase does, so a caller cannot tell the
        // two apart by the result.
        d->reject();
        return true;
    };
    EXPECT_FALSE(AskPassphrase(nullptr, "{container}", 1, buffer, sizeof buffer));
}

}  // namespace

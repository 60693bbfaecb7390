// Signature files changed after signing, opened with "Verificar e visualizar
// documento assinado digitalmente" as a user would: a changed signer is
// "Inválido" in its row, in the detail below the list, in the certificate
// detail and in the receipt, with the engine bound and not, with and without
// a workflow text, over a chain that is valid and one that is not. And the
// time a signer is judged at: an expired certificate with a backdated signing
// time, and a workflow carrier under a root outside ICP-Brasil that was
// revoked, are "Inválido" too.
#include "AppTestSupport.h"

#include "Certdetail.h"
#include "Forms.h"
#include "HttpServer.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Session.h"
#include "SignedFileEdits.h"
#include "SignerVerdict.h"

#include "platform/certstore.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>

#include <dlfcn.h>
#include <sys/stat.h>

#include <tuple>

using namespace apptest;
using testsupport::FileChange;
using Bytes = std::vector<uint8_t>;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Expected signers: the holders of both test signers by their CPF.
const char kWorkflow[] =
    "<RECEPIENTS><RECEPIENT><INDEX>1</INDEX><NAME>Fulano</NAME><CPF>123.456.789-01</CPF>"
    "<EMAIL>fulano@exemplo.br</EMAIL></RECEPIENT><RECEPIENT><INDEX>2</INDEX><NAME>Beltrana</NAME>"
    "<CPF>987.654.321-00</CPF><EMAIL>beltrana@exemplo.br</EMAIL></RECEPIENT></RECEPIENTS>"
    "<SUBJECT>Contrato</SUBJECT><BODY>Segue o contrato.</BODY>";

// (engine bound, detached file)
class ChangedFileWizardTest : public AppFixture, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        std::tie(engineBound, detached) = GetParam();
        // The opener of the receipt: a stub that opens nothing.
        const std::string stubs = profile->Path("stubs");
        ASSERT_EQ(testsupport::Run("mkdir -p " + testsupport::Quote(stubs)), 0);
        testsupport::WriteText(stubs + "/xdg-open", "#!/bin/sh\nexit 0\n");
        chmod((stubs + "/xdg-open").c_str(), 0755);
        savedPath = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(stubs) + ":" + savedPath);
        // The test root trusted; no revocation lists fetched.
        for (auto [store, file] : {std::pair{"ROOT", "root.der"}, std::pair{"CA", "ca.der"}}) {
            HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store);
            ASSERT_NE(s, nullptr);
            const Bytes der = testsupport::ReadFile(testsupport::Pki(file));
            ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
            CertCloseStore(s, 0);
        }
        ASSERT_TRUE(Lib::RegWriteInt("VERIFYCRL", 0));
        std::string log;
        bad = testsupport::ExpiredTestSigners(profile->dir(), &log);
        ASSERT_EQ(bad.size(), 2u) << log;
        document = profile->Path("contrato.txt");
        testsupport::WriteText(document, "Contrato de prestação de serviços.\nAs partes concordam.\n");
    }
    void TearDown() override {
        AppFixture::TearDown();
        qputenv("PATH", savedPath);
    }

    // The forms, with the engine in the application folder or without it.
    void Start() {
        if (engineBound) {
            StartForms();
            ASSERT_TRUE(MainForm->AdapterLoaded) << startupMessages.join("|").toStdString();
            return;
        }
        if (dlopen((std::string(LUMIDOR_APP_DIR) + "/libpelorin.so").c_str(), RTLD_NOW | RTLD_NOLOAD))
            GTEST_SKIP() << "the engine is already loaded in this process (run each test on its own, as ctest does)";
        // An application folder without the engine, as an installation that lacks it.
        const std::string folder = profile->Path("sem-motor");
        ASSERT_EQ(testsupport::Run("mkdir -p " + testsupport::Quote(folder)), 0);
        for (const char* picture : {"Botao_up.jpg", "Botao_down.jpg"})
            testsupport::WriteFile(folder + "/" + picture,
                                   testsupport::ReadFile(std::string(LUMIDOR_APP_DIR) + "/" + picture));
        WriteMachineText("PATH", Q(folder) + "/");
        CreateForms();
        MainForm->show();
        formsStarted = true;
        Pump(30);
        ASSERT_FALSE(MainForm->AdapterLoaded);
        answers->Clear();
    }

    // "Verificar e visualizar documento assinado digitalmente" of the file:
    // page 2 with its signers.
    void Open(const std::string& path) {
        MainForm->PageControl->SetActivePageIndex(page::kMain);
        MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
        Click(MainForm->AvancarImage);
        MainForm->SelectTabSheet->FileNameEdit->setText(Q(path));
        answers->Clear();
        Click(MainForm->AvancarImage);
        ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify) << answers->Messages().join("|").toStdString();
    }

    // The row of the signer at the list's index.
    QTreeWidgetItem* RowOf(int index, int* rowNumber) {
        for (int r = 0; r < MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(); ++r) {
            QTreeWidgetItem* row = MainForm->VerifyTabSheet->SignersListView->topLevelItem(r);
            if (row->text(0) != QStringLiteral("Pendente") && TListView::SubItem(row, 5) == QString::number(index)) {
                *rowNumber = r;
                return row;
            }
        }
        return nullptr;
    }

    // The certificate detail of the row: the signature verdict it shows
    // first on the general tab and on the details tab ("" when none).
    void CertificateDetail(int rowNumber, QString* general, QString* details, QString* extended) {
        bool seen = false;
        answers->onDialog = [&](QWidget* w) {
            if (w != CertDetailForm) return false;
            seen = true;
            if (QTreeWidgetItem* first = CertDetailForm->StatusListView->topLevelItem(0))
                if (first->text(0) == QStringLiteral("Assinatura")) *general = first->text(1);
            if (QTreeWidgetItem* first = CertDetailForm->ListView->topLevelItem(0))
                if (first->text(0) == QStringLiteral("Assinatura")) {
                    *details = first->text(1);
                    *extended = TListView::SubItem(first, 1);
                }
            if (!screenshotTaken) {
                screenshotTaken = true;
                Screenshot(CertDetailForm, "changed-file-certificate-general");
                CertDetailForm->PageControl1->setCurrentIndex(1);
                CertDetailForm->ListView->SelectRow(0);
                Screenshot(CertDetailForm, "changed-file-certificate-details");
            }
            CertDetailForm->OkButton->click();
            return true;
        };
        MainForm->VerifyTabSheet->SignersListView->SelectRow(rowNumber);
        Click(MainForm->VerifyTabSheet->ExibirCertImage);
        answers->onDialog = nullptr;
        EXPECT_TRUE(seen) << "no certificate detail";
    }

    // The receipt that "Visualizar Recibo" writes.
    std::string Receipt() {
        MainForm->ViewFile.clear();
        MainForm->VerifyTabSheet->ShowReceipt();
        Pump(50);
        return MainForm->ViewFile.isEmpty() ? std::string() : testsupport::ReadText(MainForm->ViewFile.toStdString());
    }

    bool engineBound = false, detached = false;
    bool screenshotTaken = false;
    QByteArray savedPath;
    std::vector<std::string> bad;
    std::string document;
};

TEST_P(ChangedFileWizardTest, AChangedSignerIsInvalidEverywhere) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::string> good = {testsupport::Pki("a1"), testsupport::Pki("a3")};
    int files = 0;
    for (bool workflow : {false, true}) {
        for (bool chainValid : {true, false}) {
            std::string log;
            Bytes signedFile =
                testsupport::SignAndCoSign(profile->dir(), document, chainValid ? good : bad, detached, &log);
            ASSERT_FALSE(signedFile.empty()) << log;
            if (workflow) {
                Bytes with;
                ASSERT_TRUE(testsupport::AddWorkflowAttribute(signedFile, kWorkflow, &with));
                signedFile = with;
            }
            for (FileChange change :
                 {FileChange::None, FileChange::Content, FileChange::SignatureValue, FileChange::SigningTime}) {
                SCOPED_TRACE(std::string(detached ? "detached" : "attached") + (workflow ? ", workflow" : "") +
                             (chainValid ? ", valid chain" : ", expired certificates") +
                             (engineBound ? ", engine" : ", no engine") + ", " + testsupport::FileChangeName(change));
                Bytes file = signedFile;
                Bytes content = testsupport::ReadFile(document);
                const std::set<int> changed = testsupport::ApplyChange(change, detached, &file, &content);
                ASSERT_EQ(changed.count(-1), 0u);
                // The wizard opens the signature file alone: a detached file's
                // changed document is not in it.
                if (detached && change == FileChange::Content) continue;
                const std::string path = profile->Path("assinado" + std::to_string(files++) + ".dvq");
                testsupport::WriteFile(path, file);
                Open(path);
                if (HasFatalFailure()) return;
                const auto& signers = MainForm->Session.SignerList;
                ASSERT_EQ(signers.size(), 2u);
                EXPECT_EQ(MainForm->Session.WorkflowSigner, workflow ? 0 : -1);
                const std::vector<std::string> receipt = testsupport::ReceiptVerdicts(Receipt());
                ASSERT_EQ(receipt.size(), 2u);
                for (int i = 0; i < 2; ++i) {
                    SCOPED_TRACE("signer " + std::to_string(i));
                    const Lib::SignerRecord& s = signers[static_cast<size_t>(i)];
                    int rowNumber = -1;
                    QTreeWidgetItem* row = RowOf(i, &rowNumber);
                    ASSERT_NE(row, nullptr);
                    const QString detail = TListView::SubItem(row, 4);
                    MainForm->VerifyTabSheet->SignersListView->SelectRow(rowNumber);
                    const QString memo = MainForm->VerifyTabSheet->DetailMemo->toPlainText();
                    // A detached file carries no document to check the
                    // signatures against: no signer of it is valid here.
                    const bool broken = changed.count(i) || detached;
                    if (broken) {
                        EXPECT_LT(s.signatureStatus, 0) << s.statusText.toStdString();
                        EXPECT_EQ(row->text(0).toStdString(), "Inválido");
                        EXPECT_EQ(TListView::ImageIndex(row), 1);
                        EXPECT_FALSE(detail.contains(QStringLiteral("porém a assinatura está válida")))
                            << detail.toStdString();
                        if (detached) {
                            // Nothing to check against: said so, not called a wrong signature.
                            EXPECT_EQ(detail.toStdString(), kDocumentAbsentText);
                            EXPECT_EQ(memo.toStdString(), kDocumentAbsentText);
                        } else {
                            EXPECT_TRUE(detail.startsWith(QStringLiteral("Assinatura inválida.")))
                                << detail.toStdString();
                            // The library's line for the failed check follows.
                            EXPECT_TRUE(detail.contains(Lib::ErrorDescription(s.signatureStatus)))
                                << detail.toStdString();
                            EXPECT_TRUE(memo.startsWith(QStringLiteral("Assinatura inválida."))) << memo.toStdString();
                        }
                        QString general, details, extended;
                        CertificateDetail(rowNumber, &general, &details, &extended);
                        EXPECT_EQ(general.toStdString(), "Inválida");
                        EXPECT_EQ(details.toStdString(), "Inválida");
                        EXPECT_EQ(extended.toStdString(), detail.toStdString());
                        EXPECT_EQ(receipt[static_cast<size_t>(i)], "inválida");
                    } else if (chainValid) {
                        EXPECT_EQ(row->text(0).toStdString(), "Válido") << detail.toStdString();
                        EXPECT_EQ(TListView::ImageIndex(row), 0);
                        EXPECT_EQ(detail.toStdString(), "Válido");
                        EXPECT_EQ(receipt[static_cast<size_t>(i)], "válida");
                    } else {
                        // Expired certificates: invalid for the chain.
                        EXPECT_EQ(row->text(0).toStdString(), "Inválido");
                        EXPECT_EQ(TListView::ImageIndex(row), 1);
                        EXPECT_EQ(s.chainStatus, -314);
                    }
                }
                if (workflow && chainValid && change == FileChange::SignatureValue)
                    Screenshot(MainForm, QStringLiteral("changed-file-") + (engineBound ? "engine" : "no-engine") +
                                             (detached ? "-detached" : "-attached"));
                Click(MainForm->VoltarImage);
                Click(MainForm->VoltarImage);
            }
        }
    }
}

// The wizard opens a signature file alone, so only attached files have
// signers whose signature holds; these run with the engine bound and not.
class TrustedTimeWizardTest : public ChangedFileWizardTest {
protected:
    // The one row of the signer at index 0, after checks of its caption.
    void ExpectInvalidSigner(const char* why) {
        SCOPED_TRACE(why);
        int rowNumber = -1;
        QTreeWidgetItem* row = RowOf(0, &rowNumber);
        ASSERT_NE(row, nullptr);
        const Lib::SignerRecord& s = MainForm->Session.SignerList.at(0);
        EXPECT_GE(s.signatureStatus, 0) << s.statusText.toStdString();
        EXPECT_EQ(row->text(0).toStdString(), "Inválido") << TListView::SubItem(row, 4).toStdString();
        EXPECT_EQ(TListView::ImageIndex(row), 1);
        EXPECT_TRUE(TListView::SubItem(row, 4).endsWith(QStringLiteral("porém a assinatura está válida.")))
            << TListView::SubItem(row, 4).toStdString();
    }
};

// A certificate valid only in 2021, a signing time written inside that
// year, no time-stamp token: the signing time is the signer's claim, the
// chain is judged now and fails, and the detail says why.
TEST_P(TrustedTimeWizardTest, AnExpiredCertificateWithABackdatedSigningTimeIsInvalid) {
    std::string out;
    const std::string cert = profile->Path("a1-2021");
    ASSERT_EQ(testsupport::Run(testsupport::Quote(testsupport::Pki("issue-cert.sh")) + " " +
                                   testsupport::Quote(profile->dir()) + " a1-2021 --key " +
                                   testsupport::Quote(testsupport::Pki("a1.key")) +
                                   " --subject '/C=BR/O=ICP-Brasil Teste/CN=FULANO DE TAL:12345678901' --san "
                                   "'email:fulano@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:"
                                   "15031980123456789011234567890112345678SSPSP' --not-before 20210101000000Z "
                                   "--not-after 20211231235959Z",
                               &out),
              0)
        << out;
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string path = profile->Path("retroativo.dvq");
    ASSERT_EQ(testsupport::BouncyCastleSign({"--cert", cert + ".pem", "--key", testsupport::Pki("a1.key"), "--chain",
                                             testsupport::Pki("ca.pem"), "--in", document, "--out", path,
                                             "--signing-time", "20210601120000Z"},
                                            &out),
              0)
        << out;
    Open(path);
    if (HasFatalFailure()) return;
    ASSERT_EQ(MainForm->Session.SignerList.size(), 1u);
    EXPECT_EQ(MainForm->Session.SignerList[0].signingTime.toStdString(), "210601120000");
    EXPECT_EQ(MainForm->Session.SignerList[0].chainStatus, -314);
    ExpectInvalidSigner("expired, backdated");
    int rowNumber = -1;
    const QString detail = TListView::SubItem(RowOf(0, &rowNumber), 4);
    EXPECT_TRUE(detail.contains(QStringLiteral("mas essa data não é comprovada por um carimbo do tempo")))
        << detail.toStdString();
    EXPECT_TRUE(Receipt().find("Estado da cadeia de certificação: " + Lib::ErrorDescription(-314).toStdString()) !=
                std::string::npos);
}

// The signer that carries the workflow attribute is accepted with a root
// outside ICP-Brasil, and for that alone: revoked before it signed (with
// "Verificar CRL" checked), it is "Inválido".
TEST_P(TrustedTimeWizardTest, ARevokedWorkflowCarrierIsInvalid) {
    testsupport::HttpServer server;
    ASSERT_TRUE(server.running());
    // A root of the user's own (not ICP-Brasil) that signs for itself, with
    // its distribution point, and its list naming it (revoked now).
    const std::string dir = profile->Path("outra-raiz");
    std::string out;
    ASSERT_EQ(testsupport::Run("mkdir -p " + testsupport::Quote(dir + "/new") + " && " +
                                   testsupport::Quote(testsupport::Pki("issue-cert.sh")) + " " + testsupport::Quote(dir) +
                                   " emissor --issuer self --key " + testsupport::Quote(testsupport::Pki("nosig.key")) +
                                   " --subject '/C=BR/O=Outra Raiz/CN=EMISSOR DO FLUXO' --cdp " + server.Url("/raiz.crl"),
                               &out),
              0)
        << out;
    testsupport::WriteText(dir + "/index.txt", "");
    testsupport::WriteText(dir + "/crlnumber", "01\n");
    testsupport::WriteText(dir + "/ca.cnf", "[ ca ]\ndefault_ca = d\n[ d ]\ndir = " + dir +
                                                "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/new\n"
                                                "crlnumber = $dir/crlnumber\ndefault_md = sha256\n"
                                                "default_crl_days = 30\n");
    const std::string ca = " -config " + testsupport::Quote(dir + "/ca.cnf") + " -cert " +
                           testsupport::Quote(dir + "/emissor.pem") + " -keyfile " +
                           testsupport::Quote(testsupport::Pki("nosig.key"));
    ASSERT_EQ(testsupport::Run("openssl ca" + ca + " -revoke " + testsupport::Quote(dir + "/emissor.pem") +
                                   " -crl_reason keyCompromise 2>&1 && openssl ca -gencrl" + ca + " -out " +
                                   testsupport::Quote(dir + "/raiz.pem") + " 2>&1 && openssl crl -in " +
                                   testsupport::Quote(dir + "/raiz.pem") + " -outform DER -out " +
                                   testsupport::Quote(dir + "/raiz.crl"),
                               &out),
              0)
        << out;
    server.SetScript("{\"/raiz.crl\": {\"body_file\": \"" + dir + "/raiz.crl\"}}");
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
    ASSERT_NE(root, nullptr);
    const Bytes der = testsupport::ReadFile(dir + "/emissor.der");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(root, 0);
    // Signed a moment after the revocation, then given the workflow text.
    QThread::msleep(1100);
    const std::string signedPath = dir + "/assinado.p7";
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + testsupport::Quote(document) +
                                   " -signer " + testsupport::Quote(dir + "/emissor.pem") + " -inkey " +
                                   testsupport::Quote(testsupport::Pki("nosig.key")) + " -outform DER -out " +
                                   testsupport::Quote(signedPath),
                               &out),
              0)
        << out;
    Bytes with;
    ASSERT_TRUE(testsupport::AddWorkflowAttribute(testsupport::ReadFile(signedPath), kWorkflow, &with));
    const std::string path = profile->Path("fluxo-revogado.dvq");
    testsupport::WriteFile(path, with);

    ASSERT_TRUE(Lib::RegWriteInt("VERIFYCRL", 1));  // "Verificar CRL" checked
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    Open(path);
    if (HasFatalFailure()) return;
    ASSERT_EQ(MainForm->Session.SignerList.size(), 1u);
    EXPECT_EQ(MainForm->Session.WorkflowSigner, 0);
    const Lib::SignerRecord& s = MainForm->Session.SignerList[0];
    EXPECT_EQ(s.chainStatus, -315) << s.statusText.toStdString();
    EXPECT_LT(s.crlStatus, 0) << s.statusText.toStdString();
    ExpectInvalidSigner("revoked workflow carrier");
}

INSTANTIATE_TEST_SUITE_P(Files, TrustedTimeWizardTest, ::testing::Combine(::testing::Bool(), ::testing::Values(false)),
                         [](const auto& info) { return std::string(std::get<0>(info.param) ? "Engine" : "NoEngine"); });

INSTANTIATE_TEST_SUITE_P(Files, ChangedFileWizardTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Engine" : "NoEngine") +
                                    (std::get<1>(info.param) ? "Detached" : "Attached");
                         });

}  // namespace

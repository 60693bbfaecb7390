// The document view, the receipt view, help and e-mail, with the desktop's
// opener and the mail program replaced by stubs first on PATH that record
// their arguments (and a copy of the file they were asked to open), sleep
// when asked and exit with the code asked for.
#include "AppTestSupport.h"

#include "Forms.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Selectemail.h"
#include "Viewers.h"

#include "platform/certstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <sys/stat.h>

using namespace apptest;
using testsupport::Quote;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string ReceiptData(const std::string& name) {
    return testsupport::SourceRoot() + "/signature-library/tests/data/receipt/" + name;
}

// The NUL-separated arguments a stub recorded.
std::vector<std::string> Arguments(const std::string& path) {
    std::vector<std::string> args;
    if (!testsupport::FileExists(path)) return args;
    const std::string text = testsupport::ReadText(path);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        args.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return args;
}

// The receipt without its signature verdict (the platform's, or the
// engine's once the engine is bound: the application cannot pin it).
std::string WithoutSignatureVerdict(std::string text) {
    const size_t from = text.find("Estado da assinatura: ");
    const size_t to = text.find("Estado da cadeia de certificação: ");
    if (from != std::string::npos && to != std::string::npos && to > from) text.erase(from, to - from);
    return text;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class ViewersTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        stubs = profile->Path("stubs");
        ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(stubs)), 0);
        // Each stub records its arguments and, for the opener, a copy of the
        // file; then it sleeps and exits as the test asks.
        for (const char* name : {"xdg-open", "xdg-email"}) {
            const std::string path = stubs + "/" + name;
            testsupport::WriteText(path, std::string("#!/bin/sh\n"
                                                     "log=\"$STUB_DIR/") +
                                             name +
                                             ".args\"\n"
                                             "printf '%s\\0' \"$@\" > \"$log.tmp\" && mv \"$log.tmp\" \"$log\"\n"
                                             "[ -f \"$1\" ] && cp \"$1\" \"$STUB_DIR/opened\"\n"
                                             "sleep \"${STUB_SLEEP:-0}\"\n"
                                             "echo x >> \"$STUB_DIR/" +
                                             name + ".done\"\n"
                                                    "exit \"${STUB_EXIT:-0}\"\n");
            chmod(path.c_str(), 0755);
        }
        savedPath = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(stubs) + ":" + savedPath);
        qputenv("STUB_DIR", QByteArray::fromStdString(stubs));
        qputenv("STUB_SLEEP", "0");
        qputenv("STUB_EXIT", "0");
        for (auto [store, file] : {std::pair{"ROOT", "root.der"}, std::pair{"CA", "ca.der"}}) {
            HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store);
            ASSERT_NE(s, nullptr);
            auto der = testsupport::ReadFile(testsupport::Pki(file));
            ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
            CertCloseStore(s, 0);
        }
    }
    void TearDown() override {
        // No stub is left running when the forms go.
        WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 2000);
        AppFixture::TearDown();
        qputenv("PATH", savedPath);
        qunsetenv("STUB_DIR");
        qunsetenv("STUB_SLEEP");
        qunsetenv("STUB_EXIT");
    }
    // Opens a copy of a signature file under the given name, from the
    // command line (page 2 with its signers).
    void OpenSignatureFile(const std::string& fixture, const std::string& name) {
        const std::string path = profile->Path(name);
        testsupport::WriteFile(path, testsupport::ReadFile(fixture));
        StartForms("\"" + Q(path) + "\"");
        ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
        ASSERT_NE(MainForm->Session.MsgHandle, nullptr);
    }
    int Runs(const char* stub) const {
        const std::string done = stubs + "/" + stub + ".done";
        return testsupport::FileExists(done) ? (int)testsupport::ReadText(done).size() / 2 : 0;
    }
    bool WaitForRuns(const char* stub, int n) {
        // The stub's run, and then its report reaching the window.
        if (!WaitFor([&] { return Runs(stub) >= n; })) return false;
        Pump(150);
        return true;
    }
    std::vector<std::string> OpenerArguments() const { return Arguments(stubs + "/xdg-open.args"); }
    std::string stubs;
    QByteArray savedPath;
};

TEST(ViewersNames, DocumentTypeByNameOnlyFromTheList) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"contrato.pdf.dvq", "pdf"},      {"/pasta/CONTRATO.PDF.DVQ", "pdf"}, {"planilha.xlsx.dvq", "xlsx"},
        {"foto.jpeg.p7s", "jpeg"},        {"x.exe.dvq", ""},                  {"x.sh.dvq", ""},
        {"x.desktop.dvq", ""},            {"contrato.dvq", ""},               {"pasta.pdf/contrato.dvq", ""},
        {".dvq", ""},                     {"", ""},                           {"a.txt.dvq", "txt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(viewers::ExtensionByName(name), expected) << name.toStdString();
}

TEST(ViewersMail, ArgumentVectorAndAddresses) {
    const QStringList args = viewers::MailArguments("ana@exemplo.br", "Assunto; rm -rf ~", "-corpo\n$(id)", "/t/a.dvq");
    EXPECT_EQ(args, QStringList({"--utf8", "--subject", "Assunto; rm -rf ~", "--body", "-corpo\n$(id)", "--attach",
                                 "/t/a.dvq", "ana@exemplo.br"}));
    for (const char* bad : {"-x@y", "--help@y", "a b@c", "semarroba", "a@b@c", "<a@b>", "", "a@"})
        EXPECT_FALSE(viewers::IsAcceptableMailAddress(bad)) << bad;
    for (const char* good : {"a@b", "x-y@exemplo.com.br", "ana.silva+1@exemplo.br"})
        EXPECT_TRUE(viewers::IsAcceptableMailAddress(good)) << good;
    EXPECT_EQ(viewers::MailArguments("-x@y", "s", "b", "/t/a.dvq").size(), 7);
}

// "Visualizar Recibo": the receipt is written as bytes into temp_recibo.txt
// and that path handed to the opener; the document's 00, E9, FF and CR LF
// come through unchanged.
TEST_F(ViewersTest, ReceiptOpensAsBytes) {
    OpenSignatureFile(ReceiptData("a1.p7s"), "contrato.txt.dvq");
    Screenshot(MainForm, "page2-receipt-button");
    Click(MainForm->VerifyTabSheet->GerarReciboImage);
    ASSERT_TRUE(WaitForRuns("xdg-open", 1));
    EXPECT_TRUE(answers->Messages().isEmpty()) << answers->Messages().join("|").toStdString();
    const std::string folder = MainForm->TempDir.toStdString() + "/Lumidor";
    ASSERT_EQ(OpenerArguments(), std::vector<std::string>{folder + "/temp_recibo.txt"});
    EXPECT_EQ(MainForm->ViewFile.toStdString(), folder + "/temp_recibo.txt");

    const std::string written = testsupport::ReadText(folder + "/temp_recibo.txt");
    EXPECT_EQ(testsupport::ReadText(stubs + "/opened"), written);
    QByteArray receipt;
    Lib::GeraRecibo(MainForm->Session.MsgHandle, 0, 0x80, 0, &receipt);
    EXPECT_EQ(written, receipt.toStdString());
    const std::string content = testsupport::ReadText(ReceiptData("content.bin"));
    EXPECT_NE(written.find("--\r\n" + content + "\r\n--"), std::string::npos);
    {
        // What the viewer shows, for review.
        QPlainTextEdit view;
        view.setPlainText(QString::fromUtf8(written.data(), (qsizetype)written.size()));
        view.resize(640, 820);
        Screenshot(&view, "receipt-text-a1");
    }
    // Everything but the signature verdict as the library's golden receipt.
    EXPECT_EQ(WithoutSignatureVerdict(written), WithoutSignatureVerdict(testsupport::ReadText(ReceiptData("a1-0.txt"))));

    // A PDF document leaves the document out of its receipt (mask 0xFFFE).
    const std::string pdf = profile->Path("doc.pdf");
    testsupport::WriteText(pdf, "%PDF-1.4\n1 0 obj\n%%EOF");
    const std::string signedPdf = profile->Path("doc.pdf.dvq");
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -in " + Quote(pdf) + " -signer " +
                               Quote(testsupport::Pki("a1.pem")) + " -inkey " + Quote(testsupport::Pki("a1.key")) +
                               " -outform DER -out " + Quote(signedPdf)),
              0);
    Click(MainForm->VoltarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(signedPdf));
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), 2);
    Click(MainForm->VerifyTabSheet->GerarReciboImage);
    ASSERT_TRUE(WaitForRuns("xdg-open", 2));
    const std::string pdfReceipt = testsupport::ReadText(folder + "/temp_recibo.txt");
    EXPECT_EQ(pdfReceipt.rfind("Signatários do documento:\r\n", 0), 0u) << pdfReceipt;
    EXPECT_EQ(pdfReceipt.find("%PDF"), std::string::npos);
}

// The document view: the name's type only from the list of document types,
// else the content's; the copy is never executable; when no program opens
// the name's type, the content's is tried, then the user is told.
TEST_F(ViewersTest, DocumentViewTypes) {
    OpenSignatureFile(ReceiptData("a1.p7s"), "x.exe.dvq");
    const std::string folder = MainForm->TempDir.toStdString() + "/Lumidor";
    const std::string content = testsupport::ReadText(ReceiptData("content.bin"));
    struct Case {
        std::string name, opened;
    };
    int runs = 0;
    for (const Case& c : {Case{"x.exe.dvq", "temp_view.txt"}, Case{"contrato.odt.dvq", "temp_view.odt"},
                          Case{"contrato.dvq", "temp_view.txt"}}) {
        SCOPED_TRACE(c.name);
        MainForm->SelectTabSheet->FileNameEdit->setText(Q(profile->Path(c.name)));
        Click(MainForm->VerifyTabSheet->ExibirDocImage);
        ASSERT_TRUE(WaitForRuns("xdg-open", ++runs));
        ASSERT_EQ(OpenerArguments(), std::vector<std::string>{folder + "/" + c.opened});
        EXPECT_EQ(testsupport::ReadText(folder + "/" + c.opened), content);
        EXPECT_EQ(testsupport::ReadText(stubs + "/opened"), content);
        struct stat st {};
        ASSERT_EQ(stat((folder + "/" + c.opened).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0u);
    }
    EXPECT_TRUE(answers->Messages().isEmpty());

    // No program for either type.
    qputenv("STUB_EXIT", "3");
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(profile->Path("contrato.pdf.dvq")));
    answers->grabNext = "message-no-program";
    Click(MainForm->VerifyTabSheet->ExibirDocImage);
    ASSERT_TRUE(WaitForRuns("xdg-open", runs + 2));
    EXPECT_EQ(OpenerArguments(), std::vector<std::string>{folder + "/temp_view.txt"});
    EXPECT_TRUE(testsupport::FileExists(folder + "/temp_view.pdf"));
    ASSERT_TRUE(WaitFor([&] { return !answers->Messages().isEmpty(); }));
    EXPECT_EQ(answers->Messages(), QStringList{QString::fromUtf8(viewers::kNoProgramText)});

    // The receipt says its own message.
    answers->Clear();
    Click(MainForm->VerifyTabSheet->GerarReciboImage);
    ASSERT_TRUE(WaitForRuns("xdg-open", runs + 3));
    ASSERT_TRUE(WaitFor([&] { return !answers->Messages().isEmpty(); }));
    EXPECT_EQ(answers->Messages(), QStringList{QStringLiteral("Erro ao executar visualização.")});
}

// While a slow opener runs the window keeps working: its timers tick, it
// repaints, and a click made meanwhile runs at once, not after the opener.
TEST_F(ViewersTest, OpenerDoesNotBlockTheWindow) {
    OpenSignatureFile(ReceiptData("a1.p7s"), "contrato.txt.dvq");
    qputenv("STUB_SLEEP", "1.5");
    int ticks = 0, paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    MainForm->installEventFilter(&counter);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        MainForm->update();
    });
    timer.start(50);

    QElapsedTimer clock;
    clock.start();
    Click(MainForm->VerifyTabSheet->GerarReciboImage);
    EXPECT_LT(clock.elapsed(), 1000);  // the click handler did not wait for the opener
    Pump(400);
    EXPECT_EQ(Runs("xdg-open"), 0);
    const int ticksMeanwhile = ticks, paintsMeanwhile = paints;
    EXPECT_GE(ticksMeanwhile, 4);
    EXPECT_GE(paintsMeanwhile, 2);
    // A click while the opener still runs is handled now.
    Click(MainForm->VoltarImage);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    EXPECT_EQ(Runs("xdg-open"), 0);
    Screenshot(MainForm, "opener-running-window-responsive");
    ASSERT_TRUE(WaitForRuns("xdg-open", 1));
    // ... and nothing of it runs again once the opener is done.
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), 1);
    EXPECT_GT(ticks, ticksMeanwhile);
    EXPECT_TRUE(answers->Messages().isEmpty());
    timer.stop();
    MainForm->removeEventFilter(&counter);
}

// Help: the file in the application folder through the opener; a missing
// file is named; no program for it is said.
TEST_F(ViewersTest, HelpAndTheFileToBeSigned) {
    StartForms();
    MainForm->A1Click();
    ASSERT_TRUE(WaitForRuns("xdg-open", 1));
    const std::vector<std::string> args = OpenerArguments();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(QFileInfo(Q(args[0])).fileName(), QStringLiteral("Lumidor Digital Quibrant Help.html"));
    EXPECT_TRUE(answers->Messages().isEmpty());

    const QString missing = Q(profile->Path("nada.html"));
    MainForm->ShowHelp(missing);
    EXPECT_EQ(answers->Messages(), QStringList{QStringLiteral("O arquivo selecionado não existe.\n") + missing});

    // The file about to be signed is opened where it is, by its absolute path.
    answers->Clear();
    qputenv("STUB_EXIT", "4");
    testsupport::WriteText(profile->Path("-n.txt"), "texto");
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(profile->Path("-n.txt")));
    MainForm->NewSigConfTabSheet->VisualizarImageMouseUp();
    ASSERT_TRUE(WaitForRuns("xdg-open", 2));
    EXPECT_EQ(OpenerArguments(), std::vector<std::string>{profile->Path("-n.txt")});
    ASSERT_TRUE(WaitFor([&] { return !answers->Messages().isEmpty(); }));
    EXPECT_EQ(answers->Messages(), QStringList{QString::fromUtf8(viewers::kNoProgramText)});
}

// The help that "Ajuda" opens offers what the first page offers: its list
// of operations is the choices shown there, in their order; the hidden
// first signature is told apart with the setting that offers it.
TEST_F(ViewersTest, TheHelpOffersWhatTheFirstPageShows) {
    StartForms();
    QFile help(MainForm->AppDir + "/Lumidor Digital Quibrant Help.html");
    ASSERT_TRUE(help.open(QIODevice::ReadOnly)) << help.fileName().toStdString();
    const QString html = QString::fromUtf8(help.readAll());
    const qsizetype from = html.indexOf("<ul"), to = html.indexOf("</ul>", from);
    ASSERT_GE(from, 0);
    QStringList offered;
    static const QRegularExpression item(QStringLiteral("<li><b>([^<]*)</b>"));
    for (auto it = item.globalMatch(html.mid(from, to - from)); it.hasNext();) offered << it.next().captured(1);
    QStringList shown;
    for (QRadioButton* r : {MainForm->MainTabSheet->NewSigRadioButton, MainForm->MainTabSheet->OldSigRadioButton,
                            MainForm->MainTabSheet->VerSigRadioButton})
        if (r->isVisible()) shown << r->text();
    EXPECT_EQ(offered.join(" | ").toStdString(), shown.join(" | ").toStdString());
    const QString hidden = MainForm->MainTabSheet->NewSigRadioButton->text();
    const qsizetype told = html.indexOf("<b>" + hidden + "</b>", to);
    ASSERT_GE(told, 0) << hidden.toStdString();
    EXPECT_TRUE(html.mid(told, html.indexOf("</p>", told) - told).contains(QStringLiteral("<code>LAST_OP</code> vale 1")));
}

// Forwarding: the pending signer chosen in the dialog, an argument vector to
// the user's mail program; an address starting with "-" is not handed over;
// a mail program that fails or is missing is reported once.
TEST_F(ViewersTest, EmailRoad) {
    StartForms();
    MainForm->Session.MailSubject = QStringLiteral("Contrato \"urgente\"; $(id)");
    MainForm->Session.MailBody = QStringLiteral("Olá,\nsegue o contrato.");
    // The workflow's recipients who have not signed (index, CPF, e-mail, origin, name).
    MainForm->Session.PendingRecipients = {{"1", "111", "ana@exemplo.br", "", "Ana"}, {"2", "222", "-x@y", "", "Opcao"}};
    const std::string saved = profile->Path("assinado.dvq");
    testsupport::WriteText(saved, "x");
    int row = 0;
    answers->onDialog = [&](QWidget* w) {
        if (w != SelectEmailForm) return false;
        SelectEmailForm->SignersListView->SelectRow(row);
        SelectEmailForm->SignersListViewClick();
        if (row == 1) Screenshot(SelectEmailForm, "dialog-select-email-dash-address");
        SelectEmailForm->Button1Click();
        return true;
    };
    const std::vector<std::string> common{"--utf8",    "--subject", "Contrato \"urgente\"; $(id)",
                                          "--body",    "Olá,\nsegue o contrato.", "--attach", saved};
    MainForm->EndTabSheet->ForwardByEmail(Q(saved));
    ASSERT_TRUE(WaitForRuns("xdg-email", 1));
    std::vector<std::string> expected = common;
    expected.push_back("ana@exemplo.br");
    EXPECT_EQ(Arguments(stubs + "/xdg-email.args"), expected);
    EXPECT_TRUE(answers->Messages().isEmpty());

    row = 1;
    MainForm->EndTabSheet->ForwardByEmail(Q(saved));
    ASSERT_TRUE(WaitForRuns("xdg-email", 2));
    EXPECT_EQ(Arguments(stubs + "/xdg-email.args"), common);

    // The mail program fails: one message.
    qputenv("STUB_EXIT", "1");
    row = 0;
    answers->grabNext = "message-no-mail-program";
    MainForm->EndTabSheet->ForwardByEmail(Q(saved));
    ASSERT_TRUE(WaitForRuns("xdg-email", 3));
    ASSERT_TRUE(WaitFor([&] { return !answers->Messages().isEmpty(); }));
    Pump(100);
    EXPECT_EQ(answers->Messages(), QStringList{QString::fromUtf8(viewers::kNoMailProgramText)});

    // No mail program at all: one message.
    answers->Clear();
    qputenv("PATH", QByteArray::fromStdString(profile->Path("vazio")));
    MainForm->EndTabSheet->ForwardByEmail(Q(saved));
    ASSERT_TRUE(WaitFor([&] { return !answers->Messages().isEmpty(); }));
    Pump(100);
    EXPECT_EQ(answers->Messages(), QStringList{QString::fromUtf8(viewers::kNoMailProgramText)});
}

}  // namespace

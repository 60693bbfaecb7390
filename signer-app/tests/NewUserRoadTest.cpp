// What a new user meets first, driven as a user would: the way out while a
// file is being read, a file named on the command line, the file dialogs'
// filters, the menus from the keyboard, the certificate list's keyboard, and
// a signature file that holds no document.
#include "AppTestSupport.h"
#include "ReadmeBlocks.h"

#include "Certdetail.h"
#include "Config.h"
#include "Forms.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Progress.h"
#include "SignerVerdict.h"
#include "EndPage.h"
#include "SelectPage.h"
#include "Viewers.h"

#include "platform/certstore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMap>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace apptest;
using testsupport::Quote;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

const std::string& Sample() {
    static const std::string path = testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq";
    return path;
}

// Signs a document with a1 by openssl: attached (-nodetach) or detached.
std::string SignWithOpenssl(const std::string& document, bool attached, const std::string& out) {
    std::string log;
    const int rc = testsupport::Run("openssl cms -sign -binary -outform DER" + std::string(attached ? " -nodetach" : "") +
                                        " -signer " + Quote(testsupport::Pki("a1.pem")) + " -inkey " +
                                        Quote(testsupport::Pki("a1.key")) + " -certfile " +
                                        Quote(testsupport::Pki("ca.pem")) + " -in " + Quote(document) + " -out " +
                                        Quote(out),
                                    &log);
    return rc == 0 ? std::string() : log;
}

class NewUserRoadTest : public AppFixture {
protected:
    // "Verificar e visualizar documento assinado digitalmente" of a file.
    void OpenForVerification(const std::string& path) {
        MainForm->PageControl->SetActivePageIndex(page::kMain);
        MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
        Click(MainForm->AvancarImage);
        MainForm->SelectTabSheet->FileNameEdit->setText(Q(path));
        answers->Clear();
        Click(MainForm->AvancarImage);
    }
};

// The window is closed by "Sair" or by the window manager while a file is
// read ("Abrindo arquivo..." up), and by "Sair" while its signers are
// listed (the library's "Verificando assinatura" window up, which processes
// every event): the application's loop ends at once (the program's main()
// returns), nothing stays on screen and the load goes no further.
TEST_F(NewUserRoadTest, ClosingWithAProgressWindowUpEndsTheApplication) {
    enum class When { ReadBySair, ReadByWindowManager, ListBySair };
    for (When when : {When::ReadBySair, When::ReadByWindowManager, When::ListBySair}) {
        SCOPED_TRACE(static_cast<int>(when));
        StartForms();
        MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
        Click(MainForm->AvancarImage);
        ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kSelect);
        MainForm->SelectTabSheet->FileNameEdit->setText(Q(Sample()));
        answers->Clear();
        bool progressSeen = false;
        // Looks, whenever events are processed, for the progress window of
        // the moment and closes the wizard under it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* progress = ProgressForm;
            if (when == When::ListBySair) {
                progress = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->windowTitle() == QStringLiteral("Verificando assinatura")) progress = w;
            }
            if (!progress || !progress->isVisible()) return;
            poll.stop();
            progressSeen = true;
            if (when == When::ReadByWindowManager) MainForm->close();
            else Click(MainForm->SairImage);
        });
        QTimer::singleShot(0, MainForm, [&] {
            poll.start(0);
            Click(MainForm->AvancarImage);
        });
        // A loop that never ends is ended here, with another code.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        watchdog.start(8000);
        QElapsedTimer t;
        t.start();
        const int rc = QApplication::exec();
        watchdog.stop();
        poll.stop();
        EXPECT_EQ(rc, 0);
        EXPECT_LT(t.elapsed(), 3000);
        EXPECT_TRUE(progressSeen);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString() << " " << w->windowTitle().toStdString();
        }
        EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kSelect);
        if (when != When::ListBySair) {
            EXPECT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 0);
        }
        EXPECT_TRUE(answers->Messages().isEmpty()) << answers->Messages().join("|").toStdString();
        DestroyForms();
        formsStarted = false;
    }
}

// The library's "Verificando assinatura" window processes every event while
// it lists the signers: "Avançar" and "Voltar" pressed then are ignored, not
// run inside the running load (which would close the message it reads).
TEST_F(NewUserRoadTest, PressesWhileTheSignersAreListedAreIgnored) {
    StartForms();
    MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
    Click(MainForm->AvancarImage);
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(Sample()));
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (pressed || !w->isVisible() || w->windowTitle() != QStringLiteral("Verificando assinatura")) continue;
            pressed = true;
            Click(MainForm->AvancarImage);
            Click(MainForm->VoltarImage);
        }
    });
    poll.start(0);
    answers->Clear();
    Click(MainForm->AvancarImage);
    poll.stop();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify) << answers->Messages().join("|").toStdString();
    ASSERT_NE(MainForm->Session.MsgHandle, nullptr);
    EXPECT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 1);
    EXPECT_EQ(MainForm->Session.SignerList.size(), 1u);
    // The wizard goes on as usual afterwards.
    Click(MainForm->VoltarImage);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kSelect);
}

// A name on the command line is the caller's: relative to the folder the
// program was started in. A file that is not there, or cannot be read,
// stops on page 1 with the page's own message.
TEST_F(NewUserRoadTest, ACommandLineNameIsResolvedAndAFileThatCannotBeOpenedIsSaid) {
    const std::string folder = profile->Path("pasta do usuário");
    ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(folder) + " && cp " + Quote(Sample()) + " " +
                               Quote(folder + "/contrato assinado.dvq")),
              0);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Q(profile->dir())));
    StartForms(QStringLiteral("\"pasta do usuário/contrato assinado.dvq\""));
    QDir::setCurrent(before);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify) << answers->Messages().join("|").toStdString();
    EXPECT_EQ(MainForm->SelectTabSheet->FileNameEdit->text(), Q(folder + "/contrato assinado.dvq"));
    EXPECT_NE(MainForm->Session.MsgHandle, nullptr);
    DestroyForms();
    formsStarted = false;

    struct Case {
        std::string path;
        QString message;
    } cases[] = {
        {profile->Path("nada.dvq"), "O arquivo " + Q(profile->Path("nada.dvq")) + QStringLiteral(" não existe")},
        // A folder exists but is no file to read.
        {folder, "Erro ao abrir o arquivo:\n" + Q(folder) +
                     QStringLiteral("\nPor favor, verifique se este arquivo está em uso.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        answers->Clear();
        StartForms(Q(c.path));
        EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kSelect);
        EXPECT_EQ(MainForm->OpLabel->text(), QStringLiteral("Assinar documento"));
        QStringList said = startupMessages;
        said.removeAll(QStringLiteral("Erro ao carregar Pelorin.dll"));
        EXPECT_EQ(said, QStringList{c.message});
        DestroyForms();
        formsStarted = false;
    }
}

// What is said about the file of the command line is said over the main
// window, once that is on the screen: the message box is its child.
TEST_F(NewUserRoadTest, TheCommandLineFileIsSaidOverTheMainWindow) {
    const std::string missing = profile->Path("nada.dvq");
    QWidget* parent = nullptr;
    bool mainOnScreen = false;
    QString said;
    answers->onMessage = [&](QMessageBox* box) {
        if (box->text() == QStringLiteral("Erro ao carregar Pelorin.dll")) return;
        said = box->text();
        parent = box->parentWidget();
        mainOnScreen = MainForm->windowHandle() && MainForm->windowHandle()->isVisible();
    };
    StartForms(Q(missing));
    EXPECT_EQ(said, "O arquivo " + Q(missing) + QStringLiteral(" não existe"));
    EXPECT_EQ(parent, static_cast<QWidget*>(MainForm));
    EXPECT_TRUE(mainOnScreen);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kSelect);
}

// lumidor --help and --version answer on standard output and end (no
// display is needed for them); an unknown option is said on standard error.
TEST_F(NewUserRoadTest, HelpAndVersionAnswerOnTheStandardOutput) {
    const std::string program = Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor");
    struct Case {
        const char* args;
        const char* environment;
        int status;
        const char* begins;  // of the standard output (stderr aside), or of both when status != 0
    } cases[] = {
        {"--help", "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", 0, "Uso: lumidor [ARQUIVO]\n"},
        {"-h", "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", 0, "Uso: lumidor [ARQUIVO]\n"},
        // The program's file version, as the platform's version functions read it.
        {"--version", "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", 0, "lumidor 1.60.8.0\n"},
        {"-platform offscreen --help", "env", 0, "Uso: lumidor [ARQUIVO]\n"},
        {"--ajuda", "env QT_QPA_PLATFORM=offscreen", 2, "lumidor: opção desconhecida: --ajuda\nUso: lumidor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        const std::string quiet = c.status == 0 ? " 2>/dev/null" : "";
        // A program that opened its window instead would wait: it is ended.
        const std::string command =
            "( timeout 60 " + std::string(c.environment) + " " + program + " " + c.args + quiet + " < /dev/null )";
        const int status = testsupport::Run(command, &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_EQ(out.rfind(c.begins, 0), 0u) << out;
    }
}

// ./run.sh FILE from another folder: the program is started in the caller's
// folder with the name as typed (the build itself is stubbed here).
TEST_F(NewUserRoadTest, RunShStartsTheProgramInTheCallersFolder) {
    const std::string root = profile->Path("checkout");
    const std::string stubs = profile->Path("stubs");
    const std::string caller = profile->Path("meus documentos");
    ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(root + "/build-run/app") + " " + Quote(stubs) + " " +
                               Quote(caller) + " && cp " + Quote(testsupport::SourceRoot() + "/run.sh") + " " +
                               Quote(root)),
              0);
    const std::string program = root + "/build-run/app/lumidor";
    testsupport::WriteText(root + "/setup-deps.sh", "#!/bin/sh\nexit 0\n");
    testsupport::WriteText(stubs + "/cmake", "#!/bin/sh\nexit 0\n");
    // The program records the folder it runs in, then its arguments.
    testsupport::WriteText(program, "#!/bin/sh\npwd > \"$RUN_LOG\"\nfor a in \"$@\"; do echo \"$a\" >> \"$RUN_LOG\"; done\n");
    testsupport::WriteText(caller + "/contrato.dvq", "");
    ASSERT_EQ(testsupport::Run("chmod +x " + Quote(root + "/setup-deps.sh") + " " + Quote(stubs + "/cmake") + " " +
                               Quote(program)),
              0);
    const std::string runLog = profile->Path("run.log");
    std::string log;
    ASSERT_EQ(testsupport::Run("cd " + Quote(caller) + " && BUILD_DIR=build-run RUN_LOG=" + Quote(runLog) + " PATH=" + Quote(stubs) +
                                   ":\"$PATH\" bash ../checkout/run.sh contrato.dvq",
                               &log),
              0)
        << log;
    EXPECT_EQ(testsupport::ReadText(runLog), caller + "\ncontrato.dvq\n");
}

// "Todos os arquivos" lists every file, those without a dot too; the
// signature filter lists .pem and .p7s files besides .p7b and .DVQ.
TEST_F(NewUserRoadTest, TheOpenDialogsListEveryFileAndThePemAndP7sSignatures) {
    const std::string folder = profile->Path("arquivos");
    ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(folder) + " && cd " + Quote(folder) +
                               " && touch LEIAME contrato.pdf assinatura.pem assinatura.p7s antiga.p7b ASSINADO.DVQ"),
              0);
    struct Case {
        bool firstSignature;
        QString filter;
        QStringList listed, notListed;
    } cases[] = {
        {true, QStringLiteral("Todos os arquivos (*)"),
         {"LEIAME", "contrato.pdf", "assinatura.pem", "ASSINADO.DVQ"},
         {}},
        {false, QStringLiteral("Assinaturas digitais (*.DVQ,*.p7b,*.pem,*.p7s) (*.p7b *.DVQ *.pem *.p7s)"),
         {"assinatura.pem", "assinatura.p7s", "antiga.p7b", "ASSINADO.DVQ"},
         {"LEIAME", "contrato.pdf"}},
        {false, QStringLiteral("Todos os arquivos (*)"), {"LEIAME", "contrato.pdf", "assinatura.p7s"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        StartForms();
        if (c.firstSignature) MainForm->MainTabSheet->NewSigRadioButton->setChecked(true);
        Click(MainForm->AvancarImage);
        QStringList shown;
        QStringList filters;
        answers->onDialog = [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) return false;
            filters = dialog->nameFilters();
            dialog->setDirectory(Q(folder));
            dialog->selectNameFilter(c.filter);
            auto* model = dialog->findChild<QFileSystemModel*>();
            if (model) {
                const QModelIndex root = model->index(Q(folder));
                WaitFor([&] {
                    shown.clear();
                    for (int r = 0; r < model->rowCount(root); ++r) shown << model->index(r, 0, root).data().toString();
                    for (const QString& n : c.listed)
                        if (!shown.contains(n)) return false;
                    return true;
                });
            }
            if (c.filter == QStringLiteral("Todos os arquivos (*)") && c.firstSignature)
                Screenshot(dialog, "dialog-open-every-file");
            dialog->reject();
            return true;
        };
        Click(MainForm->SelectTabSheet->ProcurarImage0);
        answers->onDialog = nullptr;
        EXPECT_TRUE(filters.contains(c.filter)) << filters.join("|").toStdString();
        for (const QString& n : c.listed) EXPECT_TRUE(shown.contains(n)) << n.toStdString();
        for (const QString& n : c.notListed) EXPECT_FALSE(shown.contains(n)) << n.toStdString();
        DestroyForms();
        formsStarted = false;
    }
}

// Qt's open and save dialogs open wide enough for their columns: name,
// size, type and date show whole, side by side, with no sideways scrolling.
TEST_F(NewUserRoadTest, TheFileDialogsShowTheirWholeColumns) {
    const std::string folder = profile->Path("arquivos");
    ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(folder) + " && cd " + Quote(folder) +
                               " && touch LEIAME contrato-de-prestacao-de-servicos.pdf assinatura.p7s ASSINADO.DVQ" +
                               " && head -c 3000009 /dev/zero > contrato.txt"),
              0);
    StartForms();
    int checked = 0;
    answers->onDialog = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) return false;
        dialog->setDirectory(Q(folder));
        auto* model = dialog->findChild<QFileSystemModel*>();
        auto* view = dialog->findChild<QTreeView*>("treeView");
        EXPECT_TRUE(model && view);
        if (model && view) {
            const QModelIndex root = model->index(Q(folder));
            // Listed (the save dialog's filter shows only the signature file).
            const int files = dialog->acceptMode() == QFileDialog::AcceptOpen ? 5 : 1;
            WaitFor([&] { return model->rowCount(root) == files; });
            Pump(100);
            EXPECT_EQ(model->rowCount(root), files);
            QHeaderView* header = view->header();
            EXPECT_LE(header->length(), view->viewport()->width()) << dialog->width();
            for (int c = 0; c < header->count(); ++c) {
                if (header->isSectionHidden(c)) continue;
                SCOPED_TRACE(model->headerData(c, Qt::Horizontal).toString().toStdString());
                EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
                for (int r = 0; r < model->rowCount(root); ++r) {
                    const QModelIndex index = model->index(r, c, root);
                    EXPECT_GE(header->sectionSize(c), view->sizeHintForIndex(index).width())
                        << index.data().toString().toStdString();
                }
            }
            Screenshot(dialog, dialog->objectName() == "OP" ? "dialog-open-columns" : "dialog-save-columns");
            ++checked;
        }
        dialog->reject();
        return true;
    };
    MainForm->MainTabSheet->NewSigRadioButton->setChecked(true);
    Click(MainForm->AvancarImage);
    Click(MainForm->SelectTabSheet->ProcurarImage0);
    MainForm->PageControl->SetActivePageIndex(page::kEnd);
    Click(MainForm->EndTabSheet->ProcurarImage);
    answers->onDialog = nullptr;
    EXPECT_EQ(checked, 2);
}

// The menus open from the keyboard: their mnemonics, Alt alone, F10; the
// advanced options (the revocation switch) are reached without the mouse.
TEST_F(NewUserRoadTest, TheMenusOpenFromTheKeyboard) {
    StartForms();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    QMenuBar* bar = MainForm->menuBar();
    struct Case {
        const char* name;
        std::function<void()> keys;
        QMenu* opened;
    } cases[] = {
        {"Alt+C", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier); }, MainForm->Config1},
        {"Alt+S", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier); }, MainForm->Sobre1},
        {"Alt+J", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_J, Qt::AltModifier); }, MainForm->Ajuda1},
        {"F10", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10); }, MainForm->Config1},
        {"Alt, Down",
         [bar] {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt);
             QTest::keyClick(bar, Qt::Key_Down);
         },
         MainForm->Config1},
        {"Alt, Right, Right, Down",
         [bar] {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt);
             QTest::keyClick(bar, Qt::Key_Right);
             QTest::keyClick(bar, Qt::Key_Right);
             QTest::keyClick(bar, Qt::Key_Down);
         },
         MainForm->Ajuda1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        c.keys();
        EXPECT_TRUE(WaitFor([&] { return c.opened->isVisible(); }, 2000));
        if (std::string(c.name) == "Alt, Down") {
            // The window with its menu open, drawn as one picture.
            QPixmap picture = MainForm->grab();
            QPainter painter(&picture);
            painter.drawPixmap(MainForm->mapFromGlobal(c.opened->pos()), c.opened->grab());
            painter.end();
            const QString dir = QStringLiteral(LUMIDOR_BINARY_DIR) + "/screenshots";
            QDir().mkpath(dir);
            picture.save(dir + "/menu-config-keyboard.png");
        }
        QTest::keyClick(c.opened, Qt::Key_Escape);
        if (bar->activeAction()) QTest::keyClick(bar, Qt::Key_Escape);
        WaitFor([&] { return !c.opened->isVisible(); }, 1000);
        MainForm->activateWindow();
        MainForm->MainTabSheet->OldSigRadioButton->setFocus();
    }
    // "Opções avançadas" by its mnemonic: the advanced options open.
    bool configShown = false;
    answers->onDialog = [&](QWidget* w) {
        if (w != ConfigForm) return false;
        configShown = true;
        ConfigForm->reject();
        return true;
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return MainForm->Config1->isVisible(); }, 2000));
    QTest::keyClick(MainForm->Config1, Qt::Key_A);
    answers->onDialog = nullptr;
    EXPECT_TRUE(configShown);
}

// The certificate page starts on its first row, with its status text shown,
// and Enter on the list goes on as "Avançar".
TEST_F(NewUserRoadTest, TheCertificateListStartsOnItsFirstRowAndEnterGoesOn) {
    std::string log;
    ASSERT_TRUE(ImportSigner(&log)) << log;
    ASSERT_TRUE(Lib::RegWriteInt("LAST_OP", 1));
    const std::string doc = profile->Path("contrato.txt");
    testsupport::WriteText(doc, "Contrato.\n");
    StartForms();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    Click(MainForm->AvancarImage);
    MainForm->SelectTabSheet->FileNameEdit->setText(Q(doc));
    Click(MainForm->AvancarImage);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kCert) << answers->Messages().join("|").toStdString();
    ASSERT_GE(MainForm->CertTabSheet->CertListView->topLevelItemCount(), 1);
    EXPECT_EQ(MainForm->CertTabSheet->CertListView->SelectedIndex(), 0);
    EXPECT_EQ(MainForm->CertTabSheet->CertDetailMemo->toPlainText(),
              TListView::SubItem(MainForm->CertTabSheet->CertListView->topLevelItem(0), 6));
    EXPECT_EQ(MainForm->focusWidget(), MainForm->CertTabSheet->CertListView);
    Screenshot(MainForm, "page3-first-row-selected");
    answers->Clear();
    QTest::keyClick(MainForm->CertTabSheet->CertListView, Qt::Key_Return);
    EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kNewSigConf) << answers->Messages().join("|").toStdString();
}

// A detached signature holds no document: its signer stays "Inválido", and
// the detail says why nothing could be checked; "Visualizar Documento" says
// why nothing opens, for it and for a signed document of no bytes.
TEST_F(NewUserRoadTest, ASignatureFileWithoutItsDocumentSaysSo) {
    const std::string doc = profile->Path("contrato.txt");
    const std::string empty = profile->Path("vazio.txt");
    testsupport::WriteText(doc, "Contrato de prestação de serviços.\n");
    testsupport::WriteText(empty, "");
    const std::string detached = profile->Path("destacada.dvq");
    const std::string emptySigned = profile->Path("vazio.txt.dvq");
    ASSERT_EQ(SignWithOpenssl(doc, false, detached), "");
    ASSERT_EQ(SignWithOpenssl(empty, true, emptySigned), "");
    StartForms();

    OpenForVerification(detached);
    ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify) << answers->Messages().join("|").toStdString();
    ASSERT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 1);
    QTreeWidgetItem* row = MainForm->VerifyTabSheet->SignersListView->topLevelItem(0);
    EXPECT_EQ(row->text(0), QStringLiteral("Inválido"));
    EXPECT_EQ(TListView::ImageIndex(row), 1);
    EXPECT_EQ(TListView::SubItem(row, 4), QString::fromUtf8(kDocumentAbsentText));
    EXPECT_EQ(MainForm->VerifyTabSheet->DetailMemo->toPlainText(), QString::fromUtf8(kDocumentAbsentText));
    Screenshot(MainForm, "page2-detached-signature");
    // The certificate detail: "Assinatura" "Inválida", with the same reason.
    QString general, extended;
    answers->onDialog = [&](QWidget* w) {
        if (w != CertDetailForm) return false;
        if (QTreeWidgetItem* first = CertDetailForm->StatusListView->topLevelItem(0))
            if (first->text(0) == QStringLiteral("Assinatura")) general = first->text(1);
        if (QTreeWidgetItem* first = CertDetailForm->ListView->topLevelItem(0))
            if (first->text(0) == QStringLiteral("Assinatura")) extended = TListView::SubItem(first, 1);
        Screenshot(CertDetailForm, "dialog-certificate-detached");
        CertDetailForm->OkButton->click();
        return true;
    };
    Click(MainForm->VerifyTabSheet->ExibirCertImage);
    answers->onDialog = nullptr;
    EXPECT_EQ(general, QStringLiteral("Inválida"));
    EXPECT_EQ(extended, QString::fromUtf8(kDocumentAbsentText));

    struct Case {
        std::string file;
        const char* said;
    } cases[] = {{detached, viewers::kNoDocumentInFileText}, {emptySigned, viewers::kEmptyDocumentText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OpenForVerification(c.file);
        ASSERT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify);
        answers->Clear();
        MainForm->ViewFile.clear();
        Click(MainForm->VerifyTabSheet->ExibirDocImage);
        Pump();
        EXPECT_EQ(answers->Messages(), QStringList{QString::fromUtf8(c.said)});
        EXPECT_TRUE(MainForm->ViewFile.isEmpty());
    }
    // The signed empty document itself is valid.
    ASSERT_EQ(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 1);
    EXPECT_NE(TListView::SubItem(MainForm->VerifyTabSheet->SignersListView->topLevelItem(0), 4),
              QString::fromUtf8(kDocumentAbsentText));
}

}  // namespace

namespace {

// The test PKI's second holder (a3) as the certificate detail shows it:
// every holder field at its full width, whole; its PKCS #12 file imports
// with the password file beside it.
TEST_F(NewUserRoadTest, TheSecondHolderShowsWellFormedHolderDataAndImports) {
    StartForms();
    const std::vector<uint8_t> der = testsupport::ReadFile(testsupport::Pki("a3.der"));
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    QMap<QString, QString> rows;
    answers->onDialog = [&](QWidget* w) {
        if (w != CertDetailForm) return false;
        for (int i = 0; i < CertDetailForm->ListView->topLevelItemCount(); ++i)
            rows[CertDetailForm->ListView->topLevelItem(i)->text(0)] = CertDetailForm->ListView->topLevelItem(i)->text(1);
        CertDetailForm->OkButton->click();
        return true;
    };
    FillCertificateDetail(cert, 0, 0, 1);
    answers->onDialog = nullptr;
    CertFreeCertificateContext(cert);
    const std::pair<const char*, const char*> expected[] = {
        {"CPF", "98765432100"},
        {"PIS", "10987654321"},
        {"RG", "000000001234567SSP MG"},
        {"Data de Nascimento", "01011975"},
        {"Título de eleitor", "987654321098, 045, 0012, BELO HORIZONTE MG, "},
    };
    for (const auto& [caption, value] : expected)
        EXPECT_EQ(rows.value(QString::fromUtf8(caption)).toStdString(), value) << caption;

    const std::string tool = std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore";
    std::string log;
    ASSERT_EQ(testsupport::Run(Quote(tool) + " import " + Quote(testsupport::Pki("a3.p12")) + " --password-file " +
                                   Quote(testsupport::Pki("a3.p12.pass")) + " --no-protect < /dev/null",
                               &log),
              0)
        << log;
    ASSERT_EQ(testsupport::Run(Quote(tool) + " list MY < /dev/null", &log), 0) << log;
    EXPECT_NE(log.find("BELTRANA DE SOUZA"), std::string::npos) << log;
}

}  // namespace

namespace {

// The README's command block that sets LAST_OP (the one that takes out the
// line the program wrote).
std::string ReadmeLastOpCommands() {
    for (const ReadmeBlock& block : ReadmeBlocks())
        if (block.text.find("sed -i '/^\"LAST_OP\"=/d'") != std::string::npos) return block.text;
    return {};
}

// The README's steps to the first signature, done on a fresh profile and on
// one whose last run was a verification (LAST_OP 3 written at close).
TEST_F(NewUserRoadTest, TheReadmeStepsOfferTheFirstSignature) {
    const std::string commands = ReadmeLastOpCommands();
    ASSERT_FALSE(commands.empty()) << "README.md has no LAST_OP command block";
    const std::string hive = std::string(std::getenv("HOME")) + "/.config/lumidor/registry/HKEY_CURRENT_USER";
    for (bool hasRun : {false, true}) {
        SCOPED_TRACE(hasRun ? "profile that has run the program" : "fresh profile");
        if (hasRun) {
            StartForms();
            MainForm->MainTabSheet->VerSigRadioButton->setChecked(true);
            Click(MainForm->AvancarImage);
            MainForm->close();
            DestroyForms();
            formsStarted = false;
            int v = 0;
            ASSERT_TRUE(Lib::RegReadInt(Lib::Hive::CurrentUser, "LAST_OP", &v));
            ASSERT_EQ(v, 3);
        } else {
            std::remove(hive.c_str());
        }
        std::string log;
        ASSERT_EQ(testsupport::Run("bash -euc " + Quote(commands), &log), 0) << log;
        StartForms();
        EXPECT_TRUE(MainForm->MainTabSheet->NewSigRadioButton->isChecked()) << testsupport::ReadText(hive);
        Click(MainForm->AvancarImage);
        EXPECT_EQ(MainForm->OpLabel->text(), QStringLiteral("Primeira Assinatura Digital"));
        DestroyForms();
        formsStarted = false;
    }
}

}  // namespace

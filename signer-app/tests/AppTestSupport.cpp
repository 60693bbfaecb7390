/*
 * Runs the signer application's forms inside googletest, without a user. One QApplication serves
 * the whole test program, while each fixture gets its own profile and a timer that answers modal
 * dialogs from inside their event loops. A test calls StartForms when its settings are ready, then
 * drives the widgets with Click and Pump and reads the recorded messages. Helpers also write the
 * machine setting and import test certificates by running outside tools.
 */
#include "AppTestSupport.h"

#include "Forms.h"
#include "LibraryCalls.h"
#include "Main.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <dlfcn.h>

#include "Startup.h"

namespace {

// Googletest calls SetUp once before the first test and TearDown after the last, so the tests
// share one QApplication, as Qt allows only one at a time.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen, the screen is a desktop's (1280 x 800), not the plugin's
        // 800 x 600: a dialog may take the width it would have for a user.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
            const std::string config = testsupport::SourceRoot() + "/signer-app/tests/offscreen-screen.json";
            // Qt reads this variable when QApplication is constructed, so it has to be set before
            // that.
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
        }
        // QApplication keeps references to argc and argv, which must stay valid for as long as it
        // lives; hence static storage.
        static int argc = 1;
        static char name[] = "signer_app_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        SetUpApplication(app_);  // as the program does
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registration happens during static initialization, before main runs the tests. Googletest takes
// ownership of the environment and deletes it.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace apptest {

// A modal dialog blocks its caller in a nested event loop, but timers still fire there. That lets
// Poll answer a dialog while the test waits inside the call that opened it.
ModalAnswerer::ModalAnswerer() : timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(15);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Poll(); });
    timer_->start();
}

ModalAnswerer::~ModalAnswerer() { timer_->stop(); }

// Handles at most one dialog per tick: the active modal one. Dialogs stacked below it get their
// turn once it has closed.
void ModalAnswerer::Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        messages_ << box->text();
        if (onMessage) onMessage(box);
        // The picture is taken before the click, while the box is still on screen, and the name is
        // cleared so that later boxes do not overwrite the file.
        if (!grabNext.isEmpty()) {
            Screenshot(box, grabNext);
            grabNext.clear();
        }
        QMessageBox::StandardButton b = QMessageBox::NoButton;
        // Each box uses up one queued answer, whether or not it has that button. A queued NoButton
        // asks for the default button.
        if (!answers_.empty()) {
            b = answers_.front();
            answers_.pop_front();
        }
        QAbstractButton* button = b != QMessageBox::NoButton ? box->button(b) : static_cast<QAbstractButton*>(box->defaultButton());
        // Without the wanted button, or without a default one, the first button is clicked so that
        // the test does not hang on an open box.
        if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
        if (button) button->click();
        return;
    }
    // The handler is called again on each tick while its dialog stays open, so it must cope with
    // repeated calls.
    if (onDialog && onDialog(w)) return;
}

void Screenshot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(LUMIDOR_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
}

void Click(QWidget* w) {
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

// Keeps running until the time is up, even with no events waiting, so that timers due within it
// can fire. With 0 it processes nothing.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool RegistryAvailable() { return Lib::Available("RegOpenKeyExA") && Lib::Available("RegSetValueExA"); }

bool WriteMachineText(const char* value, const QString& text) {
    using RegCreate = LONG (*)(void*, LPCSTR, DWORD, LPSTR, DWORD, DWORD, void*, void**, DWORD*);
    using RegSet = LONG (*)(void*, LPCSTR, DWORD, DWORD, const BYTE*, DWORD);
    using RegClose = LONG (*)(void*);
    // The registry functions are looked up among the loaded libraries at run time, so this links
    // without them and returns false when one is missing.
    auto create = reinterpret_cast<RegCreate>(dlsym(RTLD_DEFAULT, "RegCreateKeyExA"));
    auto set = reinterpret_cast<RegSet>(dlsym(RTLD_DEFAULT, "RegSetValueExA"));
    auto close = reinterpret_cast<RegClose>(dlsym(RTLD_DEFAULT, "RegCloseKey"));
    if (!create || !set || !close) return false;
    void* key = nullptr;
    if (create(reinterpret_cast<void*>(uintptr_t{0x80000002}), Lib::kAppKey, 0, nullptr, 0, 0xF003F, nullptr, &key,
               nullptr) != 0)
        return false;
    const QByteArray bytes = text.toUtf8();
    // REG_SZ data includes its terminating NUL, so the size is one more than the text's UTF-8
    // bytes: "/a/" is stored as 4 bytes.
    const bool ok = set(key, value, 0, 1 /* REG_SZ */, reinterpret_cast<const BYTE*>(bytes.constData()),
                        static_cast<DWORD>(bytes.size() + 1)) == 0;
    close(key);
    return ok;
}

// Puts a1 (with its key and chain) into the profile's "MY" and the test root
// into "ROOT", with the layer's certificate manager.
bool ImportSigner(std::string* log, const std::string& keyPasswordFile) {
    // The log must not be null, since a missing tool is reported through it. The root is imported
    // first, and a failure there skips the signer.
    const std::string tool = std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore";
    if (!testsupport::FileExists(tool)) {
        *log = "lumidor-certstore is not built";
        return false;
    }
    // Never at a terminal: the manager asks no questions.
    if (testsupport::Run(testsupport::Quote(tool) + " import-root " + testsupport::Quote(testsupport::Pki("root.pem")) +
                             " < /dev/null",
                         log) != 0)
        return false;
    return testsupport::Run(testsupport::Quote(tool) + " import " + testsupport::Quote(testsupport::Pki("a1.p12")) +
                                " --password-file " + testsupport::Quote(testsupport::Pki("a1.p12.pass")) +
                                (keyPasswordFile.empty() ? std::string()
                                                         : " --key-password-file " + testsupport::Quote(keyPasswordFile)) +
                                " < /dev/null",
                            log) == 0;
}

bool ImportShortLivedSigner(const std::string& folder, std::string* log) {
    const std::string tool = std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore";
    const std::string pki = testsupport::PkiDir();
    const std::string q = testsupport::Quote(folder);
    // a1's holder, key and extensions, valid from yesterday for 300 days,
    // made as the co-signature walk-through of the docs makes it.
    const std::string script =
        "set -e; " + testsupport::Quote(pki + "/issue-short-a1.sh") + " " + q + "; " + testsupport::Quote(tool) +
        " import-root " + testsupport::Quote(pki + "/root.pem") + " < /dev/null; " + testsupport::Quote(tool) +
        " import " + q + "/a1-curto.p12 --password-file " + q + "/a1-curto.pass --no-protect < /dev/null";
    return testsupport::Run("bash -c " + testsupport::Quote(script), log) == 0;
}

// The forms are not created here, so a test can still write settings into the new profile before
// it calls StartForms.
void AppFixture::SetUp() {
    profile = std::make_unique<testsupport::TempProfile>();
    answers = std::make_unique<ModalAnswerer>();
}

void AppFixture::StartForms(const QString& commandLine) {
    // The machine hive names the build's application folder (pictures,
    // engine) as an installation would.
    WriteMachineText("PATH", QStringLiteral(LUMIDOR_APP_DIR) + "/");
    CreateForms();
    MainForm->CommandLineText = commandLine;
    MainForm->show();
    formsStarted = true;
    // Two of the answerer's 15 ms intervals, which gives it time to answer a message that opens
    // once the window is shown.
    Pump(30);
    // What start-up said (the engine message without libpelorin.so) is kept
    // apart; each test looks at the messages of its own steps.
    startupMessages = answers->Messages();
    // Only the recorded messages are dropped; answers still in the queue remain for the next
    // boxes.
    answers->Clear();
}

void AppFixture::TearDown() {
    // The forms go first, while the answerer can still close a dialog they open and the profile
    // still exists. The flag covers tests that ended before creating them.
    if (formsStarted) DestroyForms();
    answers.reset();
    profile.reset();
}

}  // namespace apptest

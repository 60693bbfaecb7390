#include "AppTestSupport.h"

#include "Forms.h"
#include "Images.h"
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

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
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

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace apptest {

ModalAnswerer::ModalAnswerer() : timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(15);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Poll(); });
    timer_->start();
}

ModalAnswerer::~ModalAnswerer() { timer_->stop(); }

void ModalAnswerer::Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        messages_ << box->text();
        if (!grabNext.isEmpty()) {
            Screenshot(box, grabNext);
            grabNext.clear();
        }
        QMessageBox::StandardButton b = QMessageBox::NoButton;
        if (!answers_.empty()) {
            b = answers_.front();
            answers_.pop_front();
        }
        QAbstractButton* button = b != QMessageBox::NoButton ? box->button(b) : static_cast<QAbstractButton*>(box->defaultButton());
        if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
        if (button) button->click();
        return;
    }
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
    auto create = reinterpret_cast<RegCreate>(dlsym(RTLD_DEFAULT, "RegCreateKeyExA"));
    auto set = reinterpret_cast<RegSet>(dlsym(RTLD_DEFAULT, "RegSetValueExA"));
    auto close = reinterpret_cast<RegClose>(dlsym(RTLD_DEFAULT, "RegCloseKey"));
    if (!create || !set || !close) return false;
    void* key = nullptr;
    if (create(reinterpret_cast<void*>(uintptr_t{0x80000002}), Lib::kAppKey, 0, nullptr, 0, 0xF003F, nullptr, &key,
               nullptr) != 0)
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool ok = set(key, value, 0, 1 /* REG_SZ */, reinterpret_cast<const BYTE*>(bytes.constData()),
                        static_cast<DWORD>(bytes.size() + 1)) == 0;
    close(key);
    return ok;
}

// Puts a1 (with its key and chain) into the profile's "MY" and the test root
// into "ROOT", with the layer's certificate manager.
bool ImportSigner(std::string* log, const std::string& keyPasswordFile) {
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
    // a1's holder, key and extensions, valid from yesterday for 300 days.
    const std::string script =
        "set -e; nb=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ); na=$(date -u -d '+300 days' +%Y%m%d%H%M%SZ); " +
        testsupport::Quote(pki + "/issue-cert.sh") + " " + q +
        " a1-curto --key " + testsupport::Quote(pki + "/a1.key") +
        " --subject '/C=BR/O=ICP-Brasil Teste/OU=AC Intermediária de Teste/OU=Presencial/CN=FULANO DE TAL:12345678901'"
        " --policy 2.16.76.1.2.1.99 --eku clientAuth,emailProtection --cdp http://127.0.0.1:1/ca.crl"
        " --san 'email:fulano@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:"
        "15031980123456789011234567890112345678SSPSP,otherName:2.16.76.1.3.6;OCT:123456789012,"
        "otherName:2.16.76.1.3.5;OCT:1234567890121230456SAO PAULO SP'"
        " --not-before $nb --not-after $na; "
        "echo curto > " + q + "/a1-curto.pass; "
        "openssl pkcs12 -export -in " + q + "/a1-curto.pem -inkey " + q + "/a1-curto.key -certfile " +
        testsupport::Quote(pki + "/ca.pem") + " -name 'FULANO DE TAL' -passout file:" + q + "/a1-curto.pass -out " + q +
        "/a1-curto.p12; " + testsupport::Quote(tool) + " import-root " + testsupport::Quote(pki + "/root.pem") +
        " < /dev/null; " + testsupport::Quote(tool) + " import " + q + "/a1-curto.p12 --password-file " + q +
        "/a1-curto.pass --no-protect < /dev/null";
    return testsupport::Run("bash -c " + testsupport::Quote(script), log) == 0;
}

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
    Pump(30);
    // What start-up said (the engine message without libpelorin.so) is kept
    // apart; each test looks at the messages of its own steps.
    startupMessages = answers->Messages();
    answers->Clear();
}

void AppFixture::TearDown() {
    if (formsStarted) DestroyForms();
    answers.reset();
    profile.reset();
}

}  // namespace apptest

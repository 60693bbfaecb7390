// The library's Qt message boxes behind MessageBoxA: shown only on the thread
// of an existing QApplication, from the windows module that the library opens
// when the first box is asked for.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "LibraryWindows.h"
#include "platform/msgbox.h"

namespace {

// The test program's application object (offscreen), made once, and the
// library's dialogs registered as the loaded library registers them.
QApplication* App() {
    MessageDialog::Register();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return app;
}

// Presses the button with the given text on the box as soon as it is shown.
void PressLater(const QString& buttonText, QString* seenText, QString* seenCaption) {
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *seenText = box->text();
        *seenCaption = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&') == buttonText) b->click();
    });
}

// Whether the windows module is mapped into this process.
bool WindowsModuleMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libmarsibel-windows.so") != std::string::npos) return true;
    return false;
}

}  // namespace

// The module is opened by the first box, not before: the library registers
// its hook without it.
TEST(MessageBox, TheWindowsModuleIsOpenedByTheFirstBox) {
    if (WindowsModuleMapped()) GTEST_SKIP() << "an earlier test of this process opened it";
    MessageDialog::Register();
    EXPECT_FALSE(WindowsModuleMapped());
    App();
    EXPECT_FALSE(WindowsModuleMapped());
    QString text, caption;
    PressLater("OK", &text, &caption);
    EXPECT_EQ(MessageBoxA(nullptr, "Primeira caixa", "Error", MB_OK), IDOK);
    EXPECT_EQ(text, QString::fromUtf8("Primeira caixa"));
    EXPECT_TRUE(WindowsModuleMapped());
}

TEST(MessageBox, WithoutApplicationNothingIsShownAndNoButtonIsReported) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "an application already exists in this program";
    MessageDialog::Register();
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "texto", "Error", MB_YESNO | MB_ICONQUESTION), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(MessageBox, OnTheApplicationThreadTheUsersButtonIsReturned) {
    App();
    QString text, caption;
    PressLater("No", &text, &caption);
    EXPECT_EQ(MessageBoxA(nullptr, "Certificado revogado.\n01/02/2024 10:00:00", "Error", MB_YESNO | MB_ICONQUESTION),
              IDNO);
    EXPECT_EQ(text, QString::fromUtf8("Certificado revogado.\n01/02/2024 10:00:00"));
    EXPECT_EQ(caption, "Error");
    PressLater("OK", &text, &caption);
    EXPECT_EQ(MessageBoxA(nullptr, "São Paulo – ação", "Error", MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(text, QString::fromUtf8("São Paulo – ação"));
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0F), 0);  // no such button set
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(MessageBox, OtherThreadsShowNothing) {
    App();
    int result = -1;
    DWORD error = 0;
    std::thread t([&] {
        result = MessageBoxA(nullptr, "texto", "Error", MB_OK);
        error = GetLastError();
    });
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, (DWORD)ERROR_NOT_SUPPORTED);
}

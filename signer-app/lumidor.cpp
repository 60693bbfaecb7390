// The signer application: creates its eight forms and runs the message loop.
#include "Forms.h"
#include "Images.h"
#include "Main.h"
#include "Startup.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SetUpApplication(&app);
    // The whole command line as one text (a signature file to open).
    QStringList args = QApplication::arguments();
    args.removeFirst();
    const QString commandLine = args.join(' ');
    try {
        CreateForms();
        MainForm->CommandLineText = commandLine;
        MainForm->show();
        const int rc = app.exec();
        DestroyForms();
        return rc;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Lumidor Quibrant"), QString::fromLocal8Bit(e.what()));
        return 1;
    }
}

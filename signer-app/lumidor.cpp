// The signer application: answers --help and --version, or creates its eight
// forms and runs the message loop.
#include "CommandLine.h"
#include "Forms.h"
#include "Main.h"
#include "Startup.h"

#include "platform/module.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

// The program's file version, which --version and the engine's log read.
LUMIDOR_MODULE_VERSION(1, 60, 8, 0, 0x0416)  // 1.60.8.0, Portuguese (Brazil)

namespace {

// Answers a request that opens no window: its exit status, or -1 for the
// wizard.
int Answer(CommandLineRequest request, const QStringList& args) {
    switch (request) {
    case CommandLineRequest::Usage:
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::Version:
        std::fputs(VersionText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::UnknownOption:
        std::fprintf(stderr, "lumidor: opção desconhecida: %s\n", args.first().toLocal8Bit().constData());
        std::fputs(UsageText().toLocal8Bit().constData(), stderr);
        return 2;
    case CommandLineRequest::Wizard:
        break;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // The usage and the version are answered before any window system is
    // reached, so they work without a display.
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    const CommandLineRequest early = ReadCommandLine(raw);
    if (early == CommandLineRequest::Usage || early == CommandLineRequest::Version) return Answer(early, raw);

    QApplication app(argc, argv);
    SetUpApplication(&app);
    // What is left once Qt took its own options; the whole of it as one
    // text names a signature file to open.
    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (const int status = Answer(ReadCommandLine(args), args); status >= 0) return status;
    const QString commandLine = CommandLineFile(args);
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

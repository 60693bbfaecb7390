/*
 * Sorts the program's arguments into a request and builds the texts that answer it. Only the first
 * argument decides whether an option was meant, but a file name is made of all of them.
 * ReadCommandLine tests for an existing file with the name that CommandLineFile builds, so a
 * change to how arguments are joined affects both.
 */
#include "CommandLine.h"

#include "LibraryCalls.h"

#include <QFileInfo>

namespace {

// A lone "-" counts as a name. "--" passes this test, which is why ReadCommandLine asks for it
// separately.
bool IsOption(const QString& arg) { return arg.size() > 1 && arg.startsWith('-'); }

}  // namespace

QString CommandLineFile(const QStringList& args) {
    QStringList names = args;
    // Only the first "--" is dropped: "--", "-a.p7b" gives "-a.p7b". The blanks put back by the
    // join let an unquoted "my file.p7b", split into two arguments, be found again.
    if (!names.isEmpty() && names.first() == QStringLiteral("--")) names.removeFirst();
    return names.join(' ');
}

CommandLineRequest ReadCommandLine(const QStringList& args) {
    if (args.isEmpty() || !IsOption(args.first()) || args.first() == QStringLiteral("--"))
        return CommandLineRequest::Wizard;
    const QString first = args.first();
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h")) return CommandLineRequest::Usage;
    if (first == QStringLiteral("--version")) return CommandLineRequest::Version;
    // A file of that name is opened, as any other name.
    QString name = CommandLineFile(args);
    name.remove(QLatin1Char('"'));
    if (QFileInfo::exists(name.trimmed())) return CommandLineRequest::Wizard;
    return CommandLineRequest::UnknownOption;
}

QString UsageText() {
    return QStringLiteral(
        "Uso: lumidor [ARQUIVO]\n"
        "Assistente de assinaturas digitais Quibrant: primeira assinatura de um arquivo,\n"
        "co-assinatura e verificação de arquivos de assinatura (.dvq, .p7b).\n"
        "\n"
        "  ARQUIVO     arquivo de assinatura aberto para co-assinatura, na página das\n"
        "              assinaturas existentes\n"
        "  --help, -h  mostra esta ajuda e termina\n"
        "  --version   mostra a versão do programa e termina\n"
        "\n"
        "Os certificados de assinatura são importados com lumidor-certstore\n"
        "(lumidor-certstore import ARQUIVO.p12).\n");
}

QString VersionText() {
    const QString version = Lib::ProgramFileVersion();
    return QStringLiteral("lumidor ") + (version.isEmpty() ? QStringLiteral("(versão desconhecida)") : version) + "\n";
}

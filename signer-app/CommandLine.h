// The program's command line: a signature file to open, or a request for
// the usage or the version, which are answered on standard output without
// opening a window.
#pragma once

#include <QString>
#include <QStringList>

enum class CommandLineRequest {
    Wizard,         // the wizard, with the file the arguments name (if any)
    Usage,          // --help, -h
    Version,        // --version
    UnknownOption,  // an option we do not know, naming no file
};

// What the arguments (the program's name left out) ask for. Only a first
// argument that starts with "-" can be an option; "--" ends the options, and
// a name that exists is a file whatever it starts with.
CommandLineRequest ReadCommandLine(const QStringList& args);

// The file the wizard opens: the arguments as one text ("--" dropped).
QString CommandLineFile(const QStringList& args);

// The short usage, in the program's language.
QString UsageText();

// "lumidor " and the program's file version (as its module carries it),
// or "lumidor (versão desconhecida)".
QString VersionText();

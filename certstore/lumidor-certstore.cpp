// lumidor-certstore: the certificate manager of this platform.
//
//   lumidor-certstore import FILE.p12 [--password-file F]
//                     [--protect | --no-protect | --key-password-file F]
//   lumidor-certstore import-root FILE
//   lumidor-certstore list [STORE]
//   lumidor-certstore remove STORE THUMBPRINT [--yes]
//   lumidor-certstore --help | --version
//
// import puts the PKCS #12 file's certificate into "MY" with its private key
// in a new key container (the certificate's key-provider property names it)
// and the other certificates of the file into "CA". The file is read and
// checked whole before anything is written; when a later step fails, what
// was already written is taken back, so the stores stay as they were. A
// certificate of "MY" whose key container is gone gets its key back from a
// new import of its file.
// A root goes into "ROOT" only through import-root.
//
// Questions (passphrases, confirmations) are asked only when the standard
// input is a terminal; scripts say what they want with the options.
#include <cstdio>
#include <string>
#include <vector>

#include "Import.h"
#include "ImportRoot.h"
#include "List.h"
#include "Remove.h"
#include "Stores.h"
#include "Usage.h"

namespace certtool {

namespace {

// -h or --help anywhere asks for the usage, except as the value of an
// option that takes one (a password file may be named "-h").
bool AsksForHelp(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--password-file" || a == "--key-password-file") {
            ++i;
            continue;
        }
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

}  // namespace

}  // namespace certtool

using namespace certtool;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("falta o comando.");
    const std::string& cmd = args[0];
    if (cmd == "help" || AsksForHelp(args)) {
        fputs(kUsageText, stdout);
        return kOk;
    }
    if (cmd == "--version") {
        printf("lumidor-certstore %s\n", LUMIDOR_VERSION);
        return kOk;
    }
    // Options of every command take their value as the next argument.
    auto value = [&](size_t& i, std::string& out) {
        if (i + 1 >= args.size() || args[i + 1].empty()) return false;
        out = args[++i];
        return true;
    };
    if (cmd == "import") {
        std::string file, passwordFile, keyPasswordFile;
        int protectOptions = 0;
        Protection protection = Protection::Ask;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--password-file") {
                if (!value(i, passwordFile)) return UsageError("--password-file pede o nome de um arquivo.");
            } else if (a == "--key-password-file") {
                if (!value(i, keyPasswordFile)) return UsageError("--key-password-file pede o nome de um arquivo.");
                ++protectOptions;
            } else if (a == "--protect") {
                protection = Protection::Protect;
                ++protectOptions;
            } else if (a == "--no-protect") {
                protection = Protection::NoProtect;
                ++protectOptions;
            } else if (a.rfind("-", 0) == 0) {
                return UsageError("opção desconhecida para import: " + a);
            } else if (!file.empty()) {
                return UsageError("import recebe um só arquivo (a mais: " + a + ").");
            } else {
                file = a;
            }
        }
        if (file.empty()) return UsageError("import pede o arquivo PKCS #12.");
        if (protectOptions > 1)
            return UsageError("use só uma de --protect, --no-protect e --key-password-file.");
        return Import(file, passwordFile, protection, keyPasswordFile);
    }
    if (cmd == "import-root") {
        if (args.size() != 2 || args[1].rfind("-", 0) == 0)
            return UsageError("import-root pede um arquivo de certificado, e só ele.");
        return ImportRoot(args[1]);
    }
    if (cmd == "list") {
        if (args.size() > 2) return UsageError("list recebe no máximo um repositório.");
        std::string store = "MY";
        if (args.size() == 2 && !KnownStore(args[1], store))
            return UsageError("repositório desconhecido: " + args[1] + ".");
        return List(store);
    }
    if (cmd == "remove") {
        bool yes = false;
        std::vector<std::string> positional;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--yes") yes = true;
            else if (args[i].rfind("--", 0) == 0) return UsageError("opção desconhecida para remove: " + args[i]);
            else positional.push_back(args[i]);
        }
        if (positional.size() != 2) return UsageError("remove pede o repositório e a impressão digital.");
        std::string store;
        if (!KnownStore(positional[0], store)) return UsageError("repositório desconhecido: " + positional[0] + ".");
        return Remove(store, positional[1], yes);
    }
    return UsageError("comando desconhecido: " + cmd + ".");
}

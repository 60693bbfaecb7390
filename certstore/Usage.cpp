// How the certificate manager is used: the text of --help and the usage
// error.
#include "Usage.h"

#include <cstdio>

namespace certtool {

// Adjacent literals join into one constant that main writes to standard output with fputs, so a
// percent sign in it needs no escaping. The exit codes listed here are typed by hand and must be
// kept equal to enum Exit; the tests also search for pieces such as "7  remoção não confirmada".
// The extern declaration in Usage.h gives this const array external linkage; without it the name
// would be local to this file.
const char kUsageText[] =
    "uso:\n"
    "  lumidor-certstore import ARQUIVO.p12 [--password-file ARQ]\n"
    "                    [--protect | --no-protect | --key-password-file ARQ]\n"
    "  lumidor-certstore import-root ARQUIVO\n"
    "  lumidor-certstore list [REPOSITÓRIO]\n"
    "  lumidor-certstore remove REPOSITÓRIO IMPRESSÃO_DIGITAL [--yes]\n"
    "  lumidor-certstore --help | --version\n"
    "\n"
    "  import       o certificado do arquivo PKCS #12 vai para MY, com sua chave privada;\n"
    "               a cadeia do arquivo vai para CA. Num terminal, pede a senha do arquivo\n"
    "               (ou --password-file) e uma senha para proteger a chave (vazia: sem\n"
    "               proteção); --protect exige a senha, --no-protect dispensa,\n"
    "               --key-password-file a lê de um arquivo.\n"
    "  import-root  uma raiz confiável para ROOT (DER ou PEM), só por este pedido.\n"
    "  list         os certificados de um repositório (padrão: MY).\n"
    "  remove       um certificado pela impressão digital SHA-1 (40 dígitos hexadecimais),\n"
    "               com sua chave privada; pede confirmação num terminal (--yes para scripts).\n"
    "\n"
    "Repositórios: MY (pessoal), CA (intermediárias), ROOT (raízes confiáveis), ADDRESSBOOK.\n"
    "\n"
    "Códigos de saída:\n"
    "  0  feito\n"
    "  1  arquivo ausente, ilegível ou danificado\n"
    "  2  uso incorreto (comando, opção ou repositório desconhecido)\n"
    "  3  senha incorreta ou não informada\n"
    "  4  não foi possível gravar nos repositórios ou na pasta das chaves\n"
    "  5  certificado não encontrado\n"
    "  6  já presente\n"
    "  7  remoção não confirmada\n";

// A usage error: what was wrong, then where to read how it is used.
int UsageError(const std::string& what) {
    // The message is an argument, not the format, because it can hold what the user typed.
    // "frobnicate" gives "Erro de uso: comando desconhecido: frobnicate." and then the hint, with
    // standard output left empty.
    fprintf(stderr, "Erro de uso: %s\nVeja \"lumidor-certstore --help\" (uso e códigos de saída).\n", what.c_str());
    // Handing back 2 instead of exiting lets main end with "return UsageError(...)".
    return kUsage;
}

}  // namespace certtool

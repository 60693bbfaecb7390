// FormatMessageA: the layer's own short texts for the error numbers its
// functions set.
#include <stdarg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winbase.h"
#include "platform/wintypes.h"

namespace {

// One row of the table below. Lookup scans from the top and takes the first match, so rows need no
// sorting, but a second row with the same code would never be reached.
struct MessageText {
    // The full 32-bit value as callers pass it: small platform numbers such as 5 as well as values
    // such as 0x80090005, kept unsigned so that the high bit compares correctly.
    DWORD code;
    // A string literal, so it lives as long as the module and nobody frees it. It carries no line
    // end; FormatMessageA adds one when asked. Accented letters may take more than one byte, and
    // all sizes below count bytes.
    const char* text;
};

// The layer's own short texts for the error numbers that its functions set.
const MessageText kMessages[] = {
    {0, "Operação concluída com sucesso."},
    {2, "O arquivo não foi encontrado."},
    {3, "O caminho não foi encontrado."},
    {5, "Acesso negado."},
    {6, "Identificador inválido."},
    {8, "Memória insuficiente para processar este comando."},
    {13, "Os dados são inválidos."},
    {14, "Memória insuficiente para concluir esta operação."},
    {32, "O arquivo está sendo usado por outro processo."},
    {50, "A solicitação não é suportada."},
    {80, "O arquivo já existe."},
    {87, "Parâmetro incorreto."},
    {112, "Não há espaço suficiente no disco."},
    {122, "A área de dados passada para a chamada é muito pequena."},
    {126, "O módulo especificado não foi encontrado."},
    {127, "O procedimento especificado não foi encontrado."},
    {183, "Não é possível criar um arquivo já existente."},
    {206, "O nome do arquivo ou a extensão é muito longo."},
    {234, "Há mais dados disponíveis."},
    {259, "Não há mais dados disponíveis."},
    {267, "O nome indicado não é o de uma pasta (há um arquivo em seu lugar)."},
    {317, "Não há texto para o número de mensagem indicado."},
    {1009, "O banco de dados de configuração está corrompido."},
    {1010, "A chave de configuração é inválida."},
    {1012, "Não foi possível ler a chave de configuração."},
    {1013, "Não foi possível gravar a chave de configuração."},
    {1015, "O arquivo do registro está danificado; foi guardado à parte."},
    {1223, "A operação foi cancelada pelo usuário."},
    {1804, "O tipo de dado especificado é inválido."},
    // Internet functions.
    {12001, "Não há mais identificadores disponíveis."},
    {12002, "A operação excedeu o tempo limite."},
    {12004, "Ocorreu um erro interno."},
    {12005, "O endereço (URL) é inválido."},
    {12006, "O esquema do endereço (URL) não é suportado."},
    {12007, "O nome do servidor não pôde ser resolvido."},
    {12009, "A opção solicitada é inválida."},
    {12017, "A operação foi cancelada."},
    {12029, "Não foi possível conectar ao servidor."},
    {12030, "A conexão com o servidor foi encerrada."},
    {12031, "A conexão com o servidor foi reiniciada."},
    {12150, "O cabeçalho solicitado não foi encontrado."},
    {12152, "O servidor retornou uma resposta inválida."},
    {12156, "O servidor proxy retornou uma resposta inválida."},
    // Cryptographic provider.
    {0x80090005u, "Dados inválidos."},
    {0x80090006u, "Assinatura inválida."},
    {0x80090008u, "Algoritmo especificado inválido."},
    {0x80090009u, "Sinalizadores especificados inválidos."},
    {0x8009000Au, "Tipo especificado inválido."},
    {0x8009000Bu, "Chave não é válida para uso no estado especificado."},
    {0x8009000Cu, "Hash não é válido para uso no estado especificado."},
    {0x8009000Du, "A chave não existe."},
    {0x8009000Eu, "Memória insuficiente disponível para a operação."},
    {0x8009000Fu, "O objeto já existe."},
    {0x80090014u, "Tipo de provedor inválido."},
    {0x80090016u, "O conjunto de chaves não existe."},
    {0x80090017u, "Tipo de provedor não definido."},
    {0x8009001Fu, "Parâmetro do conjunto de chaves inválido."},
    {0x80090020u, "Ocorreu um erro interno."},
    {0x80090027u, "Parâmetro inválido."},
    {0x80090029u, "A operação solicitada não é suportada."},
    // Messages.
    {0x80091001u, "Erro ao executar uma operação criptográfica de mensagem."},
    {0x80091002u, "Algoritmo criptográfico desconhecido."},
    {0x80091003u, "O identificador de objeto está mal formatado."},
    {0x80091004u, "Tipo de mensagem inválido."},
    {0x80091005u, "A mensagem não foi codificada como esperado."},
    {0x80091006u, "A mensagem não contém um atributo autenticado esperado."},
    {0x80091007u, "O valor do hash não está correto."},
    {0x80091008u, "O valor do índice não é válido."},
    {0x80091009u, "O conteúdo da mensagem já foi decriptado."},
    {0x8009100Au, "O conteúdo da mensagem ainda não foi decriptado."},
    {0x8009100Bu, "A mensagem envelopada não tem o destinatário indicado."},
    {0x8009100Cu, "Tipo de controle inválido."},
    {0x8009100Du, "Emissor ou número de série inválido."},
    {0x8009100Eu, "Não foi possível encontrar o signatário original."},
    {0x8009100Fu, "A mensagem não contém os atributos solicitados."},
    {0x80091010u, "A mensagem em fluxo ainda não pode retornar os dados solicitados."},
    {0x80091011u, "A mensagem em fluxo precisa de mais dados."},
    {0x80092002u, "Erro de codificação ou decodificação."},
    {0x80092003u, "Erro ao ler ou gravar o arquivo."},
    {0x80092004u, "Objeto ou propriedade não encontrado."},
    {0x80092005u, "O objeto ou propriedade já existe."},
    {0x80092006u, "Nenhum provedor foi especificado para o repositório ou objeto."},
    {0x80092007u, "O certificado é autoassinado."},
    {0x80092008u, "O certificado anterior ou a entrada da lista já foi excluído."},
    {0x80092009u, "Não foi encontrada correspondência."},
    {0x8009200Au, "O tipo da mensagem decriptada é inesperado."},
    {0x8009200Bu, "O certificado não tem a propriedade de chave privada."},
    {0x8009200Cu, "Nenhum certificado para decriptação foi encontrado."},
    {0x8009200Du, "A mensagem não é uma mensagem criptográfica ou está mal formatada."},
    {0x8009200Eu, "A mensagem não tem signatários para o índice indicado."},
    {0x80092010u, "O certificado foi revogado pelo seu emissor."},
    {0x80092012u, "A função de revogação não pôde verificar a revogação do certificado."},
    {0x80092013u, "O servidor de revogação estava fora de linha."},
    {0x80093100u, "Erro de ASN.1."},
    {0x80093101u, "Erro interno de ASN.1."},
    {0x80093102u, "Fim inesperado dos dados ASN.1."},
    {0x80093103u, "Os dados ASN.1 estão corrompidos."},
    {0x80093104u, "O valor ASN.1 é grande demais."},
    {0x80093105u, "O valor ASN.1 viola uma restrição."},
    {0x80093106u, "Memória insuficiente para o ASN.1."},
    {0x8009310Bu, "Marca ASN.1 inesperada."},
};

// Tries the code as it stands first, then, for values 0x8007xxxx, the number in the low half.
// 0x80070005 has no row of its own and so ends at the text for 5. 0x80090005 has another high half
// and is found only through its own row.
const char* Lookup(DWORD code) {
    for (const auto& m : kMessages)
        if (m.code == code) return m.text;
    // HRESULTs made from a platform error number carry that number.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        // The low 16 bits are enough for the Internet numbers too: 0x80072EE2 gives 0x2EE2, which
        // is 12002, the timeout text.
        DWORD win32 = code & 0xFFFFu;
        for (const auto& m : kMessages)
            if (m.code == win32) return m.text;
    }
    // Also the result for a 0x8007xxxx value whose low half is not listed.
    return nullptr;
}

}  // namespace

// Returns the number of bytes in the message without the terminator, or 0 on failure. Source,
// language and arguments are ignored: the texts exist in one language and contain no inserts to
// fill in.
PLATFORM_API DWORD FormatMessageA(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                                  LPSTR lpBuffer, DWORD nSize, va_list* /*Arguments*/) {
    // Only the built-in table can be the source, so the system flag is required and the other two
    // sources are refused, even when combined with it. lpBuffer must be set in both modes, because
    // the allocating mode writes a pointer through it.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) ||
        (dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = Lookup(dwMessageId);
    if (!text) {
        // This replaces the thread's last error, so a caller that still needs the earlier number
        // must keep it before asking for its text.
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Works on a copy, since the table's text is constant and a line end may follow.
    std::string out = text;
    // Any nonzero width in the flags leaves the line end off; the width itself does not wrap the
    // text. For code 5 the text has 14 bytes, so the result is 16 with the line end and 14
    // without.
    if ((dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0) out += "\r\n";

    // In this mode lpBuffer is really the address of a char pointer, despite its type, and
    // receives the new block.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // nSize is a minimum here, not a limit: a 16-byte message takes 17 bytes for nSize 0 and
        // 64 for nSize 64.
        size_t size = std::max<size_t>(out.size() + 1, nSize);
        // LPTR asks for zeroed memory, which supplies the terminator, as the copy below leaves it
        // out. The block then belongs to the caller, who releases it with LocalFree.
        char* block = static_cast<char*>(LocalAlloc(LPTR, size));
        // LocalAlloc has already set the last error, and the caller's pointer has not been
        // touched.
        if (!block) return 0;
        std::memcpy(block, out.data(), out.size());
        *reinterpret_cast<char**>(lpBuffer) = block;
    } else {
        // Here nSize is the real capacity and must include the terminator: a 16-byte message fails
        // with 16 and fits in 17. Nothing is cut short; on failure the buffer keeps its contents.
        if (out.size() + 1 > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, out.c_str(), out.size() + 1);
    }
    return static_cast<DWORD>(out.size());
}

// The texts of the library's result codes: one table that gives each public
// name of marsibel/ResultCodes.h its text, read by _ErrorDescription
// (ErrorTexts.cpp) alone.
//
// Every result code of the library, and the engine's codes that reach its
// clients, are named once in marsibel/ResultCodes.h (names and numbers) and
// given their text once here; _ErrorDescription gives the text of this table
// and code elsewhere names a code by its name:
//
//   if (!message) return result::NULL_POINTER;             // -607
//   LogEvent(0, "CoSignEx", result::ADD_CRL_FAILED, _ErrorDescription(result::ADD_CRL_FAILED));
//
// One number has one meaning. -607 ("Ponteiro nulo") is a null pointer that
// the caller passed where an argument, a handle or a list is needed. An
// engine entry point that _LoadAdapter did not bind is another condition, so
// it has a number of its own (ENGINE_NOT_BOUND) that has no text here and
// reads as "Erro não especificado", like the engine's -615 and -616.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marsibel/ResultCodes.h"

// X(name, text), the name one of marsibel/ResultCodes.h.
#define MARSIBEL_RESULT_TEXTS(X) \
    X(VALID, "Válido") \
    X(DONE, "Operação realizada com sucesso") \
    X(MSG_OPEN_FAILED, "Erro ao abrir PKCS7") \
    X(MSG_DECODE_FAILED, "Erro ao decodificar PKCS7") \
    X(MSG_PARAM_FAILED, "Erro ao obter parâmetro do PKCS7") \
    X(BUFFER_SIZE_FAILED, "Erro ao obter tamanho do buffer") \
    X(FAILED_SIGN_MESSAGE, "Erro ao assinar mensagem") \
    X(STORE_OPEN_FAILED, "Erro ao abrir Store de certificados") \
    X(CERT_CONTEXT_FAILED, "Erro ao obter contexto para o certificado") \
    X(CHAIN_FAILED, "Erro ao obter cadeia de certificação") \
    X(NO_CRL, "Erro ao obter CRL (Marca d'água)") \
    X(SIGNER_CRL_FAILED, "Erro ao obter CRL do signatário") \
    X(PROVIDER_FAILED, "Erro ao adquirir contexto para verificação da assinatura") \
    X(MSG_ENCODE_FAILED, "Erro ao codificar PKCS7") \
    X(SIGNER_INFO_FAILED, "Erro ao obter informações do signatário") \
    X(ADD_CERT_FAILED, "Erro ao adicionar certificado do signatário") \
    X(ADD_CRL_FAILED, "Erro ao adicionar CRL") \
    X(DOCUMENT_ENCODE_FAILED, "Erro ao codificar documento") \
    X(DOCUMENT_HEADER_ENCODE_FAILED, "Erro ao codificar cabeçalho do documento") \
    X(VERSION_ENCODE_FAILED, "Erro ao codificar versão PKCS7") \
    X(CONTENT_INFO_ENCODE_FAILED, "Erro ao codificar CONTENT INFO PKCS7") \
    X(SIGNED_DATA_ENCODE_FAILED, "Erro ao codificar PKCS7 SignedData") \
    X(INTERNET_INIT_FAILED, "Erro ao inicializar funções de Internet para obter CRL") \
    X(CRL_DOWNLOAD_FAILED, "Erro ao baixar dados da CRL") \
    X(CERT_CRL_FAILED, "Erro ao obter a CRL do certificado") \
    X(SUBJECT_FAILED, "Erro ao obter o SUBJECT") \
    X(SERIAL_NUMBER_FAILED, "Erro ao obter o Serial Number") \
    X(ATTACHED_CHECK_FAILED, "Erro ao verficar o ATTACHED") \
    X(FAILED_ADD_SIGNER_INFO, "Erro ao adicionar informações da assinatura") \
    X(CERT_STORE_OPEN_FAILED, "Erro ao abrir o Store do certificado") \
    X(CERT_SIGNATURE_INFO_FAILED, "Erro ao obter informação da assinatura do certificado") \
    X(CERT_INFO_FAILED, "Erro ao obter informação do certificado") \
    X(REMOVE_SIGNER_FAILED, "Erro ao remover assinatura") \
    X(UNAUTH_ATTR_BY_OID_EXCEPTION, "Exceção ao obter UNAUTH ATTR BY OID") \
    X(URL_SHOW_FAILED, "Erro na exibição da URL") \
    X(CERT_SHOW_FAILED, "Erro ao exibir certificado") \
    X(INPUT_TOO_LARGE, "Parâmetro de entrada excede o tamanho limite") \
    X(INVALID_ARGUMENTS, "Parâmetros de entrada inválidos") \
    X(INVALID_SIGNING_TIME, "Atributo SIGNING TIME inválido") \
    X(OBJECT_DECODE_FAILED, "Erro ao decodificar objeto") \
    X(HASH_CREATE_FAILED, "Erro ao criar Hash") \
    X(HASH_DATA_FAILED, "Erro ao inserir dados ao Hash") \
    X(HASH_VALUE_FAILED, "Erro ao obter dados do Hash") \
    X(KEY_FAILED, "Erro ao produzir chave") \
    X(POLICY_NOT_FOUND, "Política de assinatura para certificado raiz não encontrada.") \
    X(SIGNER_NOT_FOR_POLICY, "Certificado assinante incompatível com a política de assinatura.") \
    X(SIGNATURE_POLICY_INVALID, "Um dos SignerInfos possuí uma política de assinatura inválida.") \
    X(REVOKED_BEFORE_SIGNING, "Certificado revogado antes da assinatura") \
    X(REVOKED, "Certificado revogado") \
    X(KEY_USAGE_INVALID, "Propósito da chave inválido") \
    X(CPF_INVALID, "CPF inválido") \
    X(NO_CERTIFICATE, "Erro ao obter certificado") \
    X(SIGNATURE_INVALID, "Erro ao verificar assinatura") \
    X(OUTSIDE_CRL_PERIOD, "Assinatura fora do período de vigência da última CRL") \
    X(NO_CONTENT, "Sem conteúdo") \
    X(CERT_PARTIAL_CHAIN, "Cadeia de certificação incompleta") \
    X(CHAIN_UNTRUSTED_ROOT, "Não foi fechada cadeia de certificação com nenhum certificado raiz confiável.") \
    X(CHAIN_KEY_USAGE_INVALID, "O certificado ou um dos certificados da cadeia não possui propósito válido") \
    X(CHAIN_SIGNATURE_INVALID, "O certificado ou um dos certificados da cadeia não possui assinatura válida") \
    X(CHAIN_NOT_TIME_VALID, "O certificado ou um dos certificados da cadeia está fora do período de validade") \
    X(ROOT_NOT_ICP, "Autoridade Certificadora Raiz não é ICP-BRASIL") \
    X(CHAIN_REVOKED, "Algum certificado da cadeia está revogado") \
    X(CHAIN_REVOCATION_UNKNOWN, "Não foi possível verificar a revogação de um dos certificados da cadeia") \
    X(CTL_NOT_TIME_VALID, "A lista de certificados confiáveis usada para montar a cadeia de certificação não é válida no tempo") \
    X(CTL_SIGNATURE_INVALID, "A lista de certificados confiáveis usada para montar a cadeia de certificação não possui assinatura válida") \
    X(CHAIN_EXTENSION_INVALID, "Algum certificado da cadeia não possui extensão válida") \
    X(CHAIN_POLICY_CONSTRAINTS, "Algum certificado da cadeia possui POLICY CONSTRAINTS inválido") \
    X(CHAIN_BASIC_CONSTRAINTS, "O certificado ou um dos certificados da cadeia possui a extensão 'Basic Constraints' inválida") \
    X(CHAIN_NAME_CONSTRAINTS_INVALID, "Algum certificado da cadeia possui NAME CONSTRAINTS inválido") \
    X(CHAIN_NAME_CONSTRAINTS_UNSUPPORTED, "Algum certificado da cadeia possui NAME CONSTRAINTS que não são suportados") \
    X(CHAIN_NAME_CONSTRAINTS_UNDEFINED, "Algum certificado da cadeia possui NAME CONSTRAINTS que não estão definidos") \
    X(CHAIN_NAME_CONSTRAINTS_NOT_PERMITTED, "Algum certificado da cadeia possui NAME CONSTRAINTS que não são permitidos") \
    X(CHAIN_NAME_CONSTRAINTS_EXCLUDED, "Algum certificado da cadeia possui NAME CONSTRAINTS que está explicitamente excluído") \
    X(CHAIN_REVOCATION_OFFLINE, "Algum certificado da cadeia possui estado de revogação OFF-LINE") \
    X(CHAIN_NO_ISSUANCE_POLICY, "Algum certificado da cadeia não possui ISSUANCE POLICY") \
    X(CHAIN_UNKNOWN_ERROR, "Erro desconhecido em algum certificado da cadeia") \
    X(EXTENDED_KEY_USAGE_INVALID, "Propósito avançado da chave inválido") \
    X(CHAIN_EXTENDED_KEY_USAGE_INVALID, "O certificado ou um dos certificados da cadeia não possui propósito avançado válido") \
    X(END_ENTITY_IS_CA, "O certificado entidade final possui a restrição AC") \
    X(S_TYPE_CANNOT_SIGN, "Certificado é do tipo Sx e não pode ser usado para assinatura digital") \
    X(A_TYPE_CANNOT_ENCIPHER, "Certificado é do tipo Ax e não pode ser usado para sigilo") \
    X(NO_MEMORY, "Erro ao alocar memória") \
    X(VERIFY_EXCEPTION, "Exceção ao verificar assinatura") \
    X(SIGNER_CERT_EXCEPTION, "Exceção ao obter certificado do signatário") \
    X(COMPARE_TIMES_EXCEPTION, "Exceção ao comparar signing times") \
    X(CHAIN_EXCEPTION, "Exceção ao verificar cadeia de certificação") \
    X(REVOCATION_EXCEPTION, "Exceção ao verificar revogação do certificado") \
    X(SIGNING_TIME_EXCEPTION, "Exceção ao obter signing time") \
    X(LOAD_EXCEPTION, "Exceção ao carregar PKCS7") \
    X(CRL_URL_EXCEPTION, "Exceção ao obter URL da CRL") \
    X(DOCUMENT_ENCODE_EXCEPTION, "Exceção ao codificar documento") \
    X(HASH_ALGORITHM_EXCEPTION, "Exceção codificar algoritmo de hash") \
    X(VERSION_ENCODE_EXCEPTION, "Exceção ao codificar versão") \
    X(MSG_ENCODE_EXCEPTION, "Exceção ao codificar PKCS7") \
    X(SIGNER_INFO_EXCEPTION, "Exceção ao obter SignerInfo") \
    X(ADD_CERTS_EXCEPTION, "Exceção ao adicionar certificados") \
    X(KEY_USAGE_EXCEPTION, "Exceção ao verificar propósito do certificado") \
    X(INSTALL_CHAIN_EXCEPTION, "Exceção ao instalar certificados intermediários") \
    X(CRL_EXCEPTION, "Exceção ao obter CRL") \
    X(EXTRACT_EXCEPTION, "Exceção ao extrair o conteúdo") \
    X(SERIAL_NUMBER_EXCEPTION, "Exceção ao obter o Serial Number") \
    X(TIME_TEXT_EXCEPTION, "Exceção ao transformar FILETIME para CHARTIME") \
    X(COSIGN_EXCEPTION, "Exceção ao realizar co-assinatura") \
    X(ATTACHED_EXCEPTION, "Exceção ao verificar ATTACHED") \
    X(CERT_LIST_EXCEPTION, "Exceção ao compilar a Lista de Certificados") \
    X(SIGNER_LIST_EXCEPTION, "Exceção ao compilar a Lista de Assinaturas") \
    X(FREE_CERT_LIST_EXCEPTION, "Exceção ao liberar a Lista de Certificados") \
    X(FREE_SIGNER_LIST_EXCEPTION, "Exceção ao liberar a Lista de Assinaturas") \
    X(ENVELOPE_EXCEPTION, "Exceção ao envelopar") \
    X(DECRYPT_EXCEPTION, "Exceção ao decriptar") \
    X(SIGN_ENVELOPE_EXCEPTION, "Exceção ao assinar o envelope") \
    X(VERIFY_DECRYPTION_EXCEPTION, "Exceção ao verificar decriptação") \
    X(RECIPIENT_INFO_EXCEPTION, "Exceção ao obter informações do receptor") \
    X(CRL_INFO_EXCEPTION, "Exceção ao incluir informação da CRL") \
    X(EXTENDED_KEY_USAGE_EXCEPTION, "Exceção ao verificar propósito avançado do certificado") \
    X(BASIC_CONSTRAINTS_EXCEPTION, "Exceção ao verificar restrições básicas do certificado") \
    X(SIGNER_INFO_RETRY, "Falha ao obter informações do signatário") \
    X(CRL_NOT_IDEAL_DATE, "CRL não ideal. A data de referência é maior que a data efetiva da CRL.") \
    X(CRL_RETRY, "Não possível obter a CRL. Será realizada um nova tentativa") \
    X(TST_RETRY, "Não possível obter o TST. Será realizada um nova tentativa") \
    X(CRL_UNAVAILABLE, "Não possível obter a CRL.") \
    X(EXCEPTION_STD_SIGN_AND_VERIFY, "Exceção ao gerar assinatura") \
    X(EXCEPTION_STD_VERIFY_SIGNATURES, "Exceção ao verificar assinaturas") \
    X(ENGINE_CRL_EXCEPTION, "Exceção ao obter CRL") \
    X(FINAL_PACKAGE_EXCEPTION, "Exceção ao gerar pacote final") \
    X(RECEIPT_EXCEPTION, "Exceção ao gerar o recibo") \
    X(NULL_POINTER, "Ponteiro nulo") \
    X(NO_ASSOCIATED_CERTIFICATE, "Parâmetro não pode ser verificado devido a ausência do certificado associado") \
    X(EXTRACT_VERIFICATION_EXCEPTION, "Exceção ao extrair verificação") \
    X(EXTRACT_VERIFICATION_FAILED, "Falha ao extrair verificação") \
    X(NO_DECRYPT_CERT, "Não foi encontrado o certificado decriptado") \
    X(NO_SIGNER_INFO, "Não foi encontrado o SIGNER INFO") \
    X(ENVELOPE_FAILED, "Erro ao envelopar") \
    X(SIGN_ENVELOPE_FAILED, "Erro ao assinar o envelope") \
    X(NO_CRL_IN_MESSAGE, "Não foi encontrada uma CRL equilavente dentro da mensagem PKCS#7") \
    X(MSG_CRL_EXCEPTION, "Exceção ao obter CRL do MSG") \
    X(DELETE_CRL_FAILED, "Falha ao deletar CRL") \
    X(NO_TST_IN_MESSAGE, "Não foi possível obter TST a partir do PKCS#7") \
    X(CRL_NOT_IDEAL, "CRL não é ideal") \
    X(JOIN_EXCEPTION, "Exceção ao unir documento e os signatários") \
    X(SIGN_EXCEPTION, "Exceção ao assinar") \
    X(TST_FAILED, "Falha ao obter TIME STAMP TOKEN") \
    X(VERIFY_AND_STAMP_EXCEPTION, "Exceção ao verificar e estampilhar") \
    X(VERIFY_AND_SIGN_EXCEPTION, "Exceção ao verificar e assinar") \
    X(CRL_TIME_INVALID, "CRL TIME inválido") \
    X(CRL_SIGNATURE_INVALID, "Inválida a CRL da assinatura") \
    X(CRL_CHECK_EXCEPTION, "Exceção ao verificar CRL da assinatura") \
    X(CRL_ISSUER_FAILED, "Erro ao obter o emissor da CRL") \
    X(UNAUTH_ATTR_FAILED, "Falha ao obter UNAUTH_ATTR") \
    X(PRIVATE_KEY_FAILED, "Erro ao utilizar a chave privada. Caso esteja utilizando um dispositivo criptográfico, verifique sua conectividade.") \
    X(VERIFY_DECRYPTION_FAILED, "Falha ao verificar decriptação") \
    X(TST_ENCODE_FAILED, "Erro ao codificar TST") \
    X(ADD_TST_EXCEPTION, "Exceção ao adicionar o TST") \
    X(CRL_HTTP_TIMEOUT, "Erro ao obter CRL do signatário (HTTP Timeout)") \
    X(CRL_HTTP_UNAUTHORISED, "Erro ao obter CRL do signatário (HTTP Não autorizado)") \
    X(CRL_URL_FAILED, "Erro ao obter a CRL da URL") \
    X(NO_CRL_URLS, "Erro ao obter o tamanho do buffer para a matriz de URL's") \
    X(ATTACHED_VERIFY_FAILED, "Erro ao verificar assinatura ATTACHED") \
    X(TSA_FAILED, "Falha ao obter TST a partir do TSA") \
    X(CRL_FAILED, "Falha ao obter CRL") \
    X(SIGNED_HASH_FAILED, "Falha ao obter HASH assinado") \
    X(SIGNATURE_VALUE_FAILED, "Falha ao obter assinatura do SIGNER INFO") \
    X(ENCRYPT_FAILED, "Erro na encriptação de dados") \
    X(ENCRYPT_EXCEPTION, "Exceção ao encriptar") \
    X(DECRYPT_FAILED, "Erro na decriptação de dados") \
    X(SUBJECT_ALT_NAME_FAILED, "Erro ao obter SUBJECT ALT NAME BY OID") \
    X(TIME_STAMP_EXCEPTION, "Exceção ao obter TIME STAMP") \
    X(ADD_UNAUTH_ATTR_FAILED, "Falha ao adicionar UATTRIBUTE") \
    X(TSA_BUFFER_SIZE, "Erro no tamanho do BUFFER ao obter TST a partir do TSA") \
    X(STAMP_HASH_MISMATCH, "FALHA, STAMP HASH é diferente de HASH do documento") \
    X(TST_TIME_FAILED, "Erro ao obter data/hora a partir do TimeStamp Token") \
    X(CRL_ISSUER_MISMATCH, "O certificado emissor da CRL é diferente do certificado emissor do assinante")


namespace marsibel::result {

// Pairs the value of a public code with its text. The rows are filled by position, code first, and
// the type has no constructor, so that the whole table can be built and checked by the compiler.
struct CodeText {
    // Holds the value, not the name: once the table is built, nothing in a row tells which public
    // name it came from. That is why the checks below work on numbers.
    int32_t code;
    // A string literal from the list, valid for the whole run of the program; whoever receives the
    // pointer must not free it or write to it. Several codes may carry the same words, so the text
    // alone does not identify a code.
    const char* text;
};

// Each row names a public constant and the compiler puts in its value: X(NULL_POINTER, "Ponteiro
// nulo") becomes {NULL_POINTER, "Ponteiro nulo"}, which holds -607. No number is written here, so
// a code renumbered in the public header carries its text along without a change in this list. A
// misspelled or removed name does not compile. The names are written without a qualifier and are
// looked up from inside marsibel::result, so the table has to stay in this namespace. Each row
// brings its own comma, and the array takes its length from the rows.
inline constexpr CodeText kTable[] = {
#define MARSIBEL_RESULT_TEXT(name, text) {name, text},
    MARSIBEL_RESULT_TEXTS(MARSIBEL_RESULT_TEXT)
#undef MARSIBEL_RESULT_TEXT
};

// One meaning per number: no number stands twice in the table, and the
// engine's unbound code is none of them.
constexpr bool NumbersAreUnique() {
    // The number of rows, taken from the array's own size, so it follows the list when a text is
    // added or removed. The completeness check at the end of the header computes the same quotient
    // and compares it with the number of public names.
    constexpr size_t n = sizeof kTable / sizeof kTable[0];
    // Walks the rows in list order and stops at the first offence. Every value read is a
    // compile-time constant, which the function needs in order to be used in a static_assert; a
    // table filled at run time could not be checked this way.
    for (size_t i = 0; i < n; ++i) {
        // Catches a text given to the unbound engine code, whether by its own name or by another
        // name with the same value. Such a row would give that code a description, although it is
        // meant to read as unspecified. The loop below would miss it, because a single row has
        // nothing to clash with.
        if (kTable[i].code == ENGINE_NOT_BOUND) return false;
        // Compares each row with those after it, so each pair is met once and no row meets itself.
        // Two different mistakes end here: the same name listed twice, which would otherwise
        // compile because this list declares no constants, and two public names that share one
        // number. With rows A, B, A the first row matches the third and the result is false.
        for (size_t j = i + 1; j < n; ++j)
            if (kTable[i].code == kTable[j].code) return false;
    }
    // Says only that the numbers differ from each other and from the unbound code. Whether a
    // public name lacks its text is not seen here; the count at the end of the header answers
    // that.
    return true;
}
// Evaluated by the compiler in each source file that includes this header, with no cost at run
// time. Without it a lookup by number would have two candidate texts for one code. The message
// does not say which row is at fault, and it also appears when a row has the value of
// ENGINE_NOT_BOUND.
static_assert(NumbersAreUnique(), "a result code stands twice");

// Every public name has its one text: as many texts as names, and (above)
// no number twice.
#define MARSIBEL_RESULT_CODE(name, number) +1
// Counts the public names without looking at them: the macro drops name and number and leaves +1,
// so three names expand to 0 +1 +1 +1, which is 3. The 0 gives the sum its first term, and ==
// binds more loosely than + and /, so the row count is compared with the whole sum. With three
// names and two texts the check reads 2 == 3 and the build stops. A new code therefore needs both
// its entry in the public list and its text here, in the same change. A name that is to have no
// text must stay outside the counted list. The count alone would accept one text given twice and
// another forgotten; the check for unique numbers above closes that gap.
static_assert(sizeof kTable / sizeof kTable[0] == 0 MARSIBEL_RESULT_CODE_NUMBERS(MARSIBEL_RESULT_CODE),
              "a result code without its text");
#undef MARSIBEL_RESULT_CODE

}  // namespace marsibel::result

// The library's result codes: one table of name, number and text.
//
// Every result code of the library, and the engine's codes that reach its
// clients, stand here once; _ErrorDescription gives the text of this table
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

// X(name, number, text)
#define MARSIBEL_RESULT_CODES(X) \
    X(VALID, 1, "Válido") \
    X(DONE, 0, "Operação realizada com sucesso") \
    X(MSG_OPEN_FAILED, -101, "Erro ao abrir PKCS7") \
    X(MSG_DECODE_FAILED, -102, "Erro ao decodificar PKCS7") \
    X(MSG_PARAM_FAILED, -103, "Erro ao obter parâmetro do PKCS7") \
    X(BUFFER_SIZE_FAILED, -104, "Erro ao obter tamanho do buffer") \
    X(FAILED_SIGN_MESSAGE, -105, "Erro ao assinar mensagem") \
    X(STORE_OPEN_FAILED, -106, "Erro ao abrir Store de certificados") \
    X(CERT_CONTEXT_FAILED, -107, "Erro ao obter contexto para o certificado") \
    X(CHAIN_FAILED, -108, "Erro ao obter cadeia de certificação") \
    X(NO_CRL, -109, "Erro ao obter CRL (Marca d'água)") \
    X(SIGNER_CRL_FAILED, -110, "Erro ao obter CRL do signatário") \
    X(PROVIDER_FAILED, -111, "Erro ao adquirir contexto para verificação da assinatura") \
    X(MSG_ENCODE_FAILED, -112, "Erro ao codificar PKCS7") \
    X(SIGNER_INFO_FAILED, -113, "Erro ao obter informações do signatário") \
    X(ADD_CERT_FAILED, -114, "Erro ao adicionar certificado do signatário") \
    X(ADD_CRL_FAILED, -115, "Erro ao adicionar CRL") \
    X(DOCUMENT_ENCODE_FAILED, -116, "Erro ao codificar documento") \
    X(DOCUMENT_HEADER_ENCODE_FAILED, -117, "Erro ao codificar cabeçalho do documento") \
    X(VERSION_ENCODE_FAILED, -118, "Erro ao codificar versão PKCS7") \
    X(CONTENT_INFO_ENCODE_FAILED, -119, "Erro ao codificar CONTENT INFO PKCS7") \
    X(SIGNED_DATA_ENCODE_FAILED, -120, "Erro ao codificar PKCS7 SignedData") \
    X(INTERNET_INIT_FAILED, -121, "Erro ao inicializar funções de Internet para obter CRL") \
    X(CRL_DOWNLOAD_FAILED, -122, "Erro ao baixar dados da CRL") \
    X(CERT_CRL_FAILED, -123, "Erro ao obter a CRL do certificado") \
    X(SUBJECT_FAILED, -125, "Erro ao obter o SUBJECT") \
    X(SERIAL_NUMBER_FAILED, -126, "Erro ao obter o Serial Number") \
    X(ATTACHED_CHECK_FAILED, -127, "Erro ao verficar o ATTACHED") \
    X(FAILED_ADD_SIGNER_INFO, -128, "Erro ao adicionar informações da assinatura") \
    X(CERT_STORE_OPEN_FAILED, -129, "Erro ao abrir o Store do certificado") \
    X(CERT_SIGNATURE_INFO_FAILED, -130, "Erro ao obter informação da assinatura do certificado") \
    X(CERT_INFO_FAILED, -131, "Erro ao obter informação do certificado") \
    X(REMOVE_SIGNER_FAILED, -132, "Erro ao remover assinatura") \
    X(UNAUTH_ATTR_BY_OID_EXCEPTION, -133, "Exceção ao obter UNAUTH ATTR BY OID") \
    X(URL_SHOW_FAILED, -134, "Erro na exibição da URL") \
    X(CERT_SHOW_FAILED, -201, "Erro ao exibir certificado") \
    X(INPUT_TOO_LARGE, -202, "Parâmetro de entrada excede o tamanho limite") \
    X(INVALID_ARGUMENTS, -203, "Parâmetros de entrada inválidos") \
    X(INVALID_SIGNING_TIME, -204, "Atributo SIGNING TIME inválido") \
    X(OBJECT_DECODE_FAILED, -211, "Erro ao decodificar objeto") \
    X(HASH_CREATE_FAILED, -212, "Erro ao criar Hash") \
    X(HASH_DATA_FAILED, -213, "Erro ao inserir dados ao Hash") \
    X(HASH_VALUE_FAILED, -214, "Erro ao obter dados do Hash") \
    X(KEY_FAILED, -215, "Erro ao produzir chave") \
    X(POLICY_NOT_FOUND, -220, "Política de assinatura para certificado raiz não encontrada.") \
    X(SIGNER_NOT_FOR_POLICY, -223, "Certificado assinante incompatível com a política de assinatura.") \
    X(SIGNATURE_POLICY_INVALID, -224, "Um dos SignerInfos possuí uma política de assinatura inválida.") \
    X(REVOKED_BEFORE_SIGNING, -301, "Certificado revogado antes da assinatura") \
    X(REVOKED, -302, "Certificado revogado") \
    X(KEY_USAGE_INVALID, -303, "Propósito da chave inválido") \
    X(CPF_INVALID, -304, "CPF inválido") \
    X(NO_CERTIFICATE, -306, "Erro ao obter certificado") \
    X(SIGNATURE_INVALID, -307, "Erro ao verificar assinatura") \
    X(OUTSIDE_CRL_PERIOD, -308, "Assinatura fora do período de vigência da última CRL") \
    X(NO_CONTENT, -309, "Sem conteúdo") \
    X(CERT_PARTIAL_CHAIN, -310, "Cadeia de certificação incompleta") \
    X(CHAIN_UNTRUSTED_ROOT, -311, "Não foi fechada cadeia de certificação com nenhum certificado raiz confiável.") \
    X(CHAIN_KEY_USAGE_INVALID, -312, "O certificado ou um dos certificados da cadeia não possui propósito válido") \
    X(CHAIN_SIGNATURE_INVALID, -313, "O certificado ou um dos certificados da cadeia não possui assinatura válida") \
    X(CHAIN_NOT_TIME_VALID, -314, "O certificado ou um dos certificados da cadeia está fora do período de validade") \
    X(ROOT_NOT_ICP, -315, "Autoridade Certificadora Raiz não é ICP-BRASIL") \
    X(CHAIN_REVOKED, -316, "Algum certificado da cadeia está revogado") \
    X(CHAIN_REVOCATION_UNKNOWN, -317, "Não foi possível verificar a revogação de um dos certificados da cadeia") \
    X(CTL_NOT_TIME_VALID, -318, "A lista de certificados confiáveis usada para montar a cadeia de certificação não é válida no tempo") \
    X(CTL_SIGNATURE_INVALID, -319, "A lista de certificados confiáveis usada para montar a cadeia de certificação não possui assinatura válida") \
    X(CHAIN_EXTENSION_INVALID, -320, "Algum certificado da cadeia não possui extensão válida") \
    X(CHAIN_POLICY_CONSTRAINTS, -321, "Algum certificado da cadeia possui POLICY CONSTRAINTS inválido") \
    X(CHAIN_BASIC_CONSTRAINTS, -322, "O certificado ou um dos certificados da cadeia possui a extensão 'Basic Constraints' inválida") \
    X(CHAIN_NAME_CONSTRAINTS_INVALID, -323, "Algum certificado da cadeia possui NAME CONSTRAINTS inválido") \
    X(CHAIN_NAME_CONSTRAINTS_UNSUPPORTED, -324, "Algum certificado da cadeia possui NAME CONSTRAINTS que não são suportados") \
    X(CHAIN_NAME_CONSTRAINTS_UNDEFINED, -325, "Algum certificado da cadeia possui NAME CONSTRAINTS que não estão definidos") \
    X(CHAIN_NAME_CONSTRAINTS_NOT_PERMITTED, -326, "Algum certificado da cadeia possui NAME CONSTRAINTS que não são permitidos") \
    X(CHAIN_NAME_CONSTRAINTS_EXCLUDED, -327, "Algum certificado da cadeia possui NAME CONSTRAINTS que está explicitamente excluído") \
    X(CHAIN_REVOCATION_OFFLINE, -328, "Algum certificado da cadeia possui estado de revogação OFF-LINE") \
    X(CHAIN_NO_ISSUANCE_POLICY, -329, "Algum certificado da cadeia não possui ISSUANCE POLICY") \
    X(CHAIN_UNKNOWN_ERROR, -330, "Erro desconhecido em algum certificado da cadeia") \
    X(EXTENDED_KEY_USAGE_INVALID, -331, "Propósito avançado da chave inválido") \
    X(CHAIN_EXTENDED_KEY_USAGE_INVALID, -332, "O certificado ou um dos certificados da cadeia não possui propósito avançado válido") \
    X(END_ENTITY_IS_CA, -333, "O certificado entidade final possui a restrição AC") \
    X(S_TYPE_CANNOT_SIGN, -334, "Certificado é do tipo Sx e não pode ser usado para assinatura digital") \
    X(A_TYPE_CANNOT_ENCIPHER, -335, "Certificado é do tipo Ax e não pode ser usado para sigilo") \
    X(SIGNATURE_ALGORITHM_UNSUPPORTED, -336, "Algoritmo da assinatura não suportado") \
    X(SIGNATURE_ALGORITHM_MD5, -337, "O algoritmo MD5 não é seguro para assinaturas: assinatura não aceita") \
    X(NO_MEMORY, -401, "Erro ao alocar memória") \
    X(VERIFY_EXCEPTION, -402, "Exceção ao verificar assinatura") \
    X(SIGNER_CERT_EXCEPTION, -403, "Exceção ao obter certificado do signatário") \
    X(COMPARE_TIMES_EXCEPTION, -404, "Exceção ao comparar signing times") \
    X(CHAIN_EXCEPTION, -405, "Exceção ao verificar cadeia de certificação") \
    X(REVOCATION_EXCEPTION, -406, "Exceção ao verificar revogação do certificado") \
    X(SIGNING_TIME_EXCEPTION, -407, "Exceção ao obter signing time") \
    X(LOAD_EXCEPTION, -408, "Exceção ao carregar PKCS7") \
    X(CRL_URL_EXCEPTION, -409, "Exceção ao obter URL da CRL") \
    X(DOCUMENT_ENCODE_EXCEPTION, -410, "Exceção ao codificar documento") \
    X(HASH_ALGORITHM_EXCEPTION, -411, "Exceção codificar algoritmo de hash") \
    X(VERSION_ENCODE_EXCEPTION, -412, "Exceção ao codificar versão") \
    X(MSG_ENCODE_EXCEPTION, -413, "Exceção ao codificar PKCS7") \
    X(SIGNER_INFO_EXCEPTION, -414, "Exceção ao obter SignerInfo") \
    X(ADD_CERTS_EXCEPTION, -415, "Exceção ao adicionar certificados") \
    X(KEY_USAGE_EXCEPTION, -416, "Exceção ao verificar propósito do certificado") \
    X(INSTALL_CHAIN_EXCEPTION, -417, "Exceção ao instalar certificados intermediários") \
    X(CRL_EXCEPTION, -418, "Exceção ao obter CRL") \
    X(EXTRACT_EXCEPTION, -420, "Exceção ao extrair o conteúdo") \
    X(SERIAL_NUMBER_EXCEPTION, -422, "Exceção ao obter o Serial Number") \
    X(TIME_TEXT_EXCEPTION, -423, "Exceção ao transformar FILETIME para CHARTIME") \
    X(COSIGN_EXCEPTION, -424, "Exceção ao realizar co-assinatura") \
    X(ATTACHED_EXCEPTION, -425, "Exceção ao verificar ATTACHED") \
    X(CERT_LIST_EXCEPTION, -426, "Exceção ao compilar a Lista de Certificados") \
    X(SIGNER_LIST_EXCEPTION, -427, "Exceção ao compilar a Lista de Assinaturas") \
    X(FREE_CERT_LIST_EXCEPTION, -428, "Exceção ao liberar a Lista de Certificados") \
    X(FREE_SIGNER_LIST_EXCEPTION, -429, "Exceção ao liberar a Lista de Assinaturas") \
    X(ENVELOPE_EXCEPTION, -430, "Exceção ao envelopar") \
    X(DECRYPT_EXCEPTION, -431, "Exceção ao decriptar") \
    X(SIGN_ENVELOPE_EXCEPTION, -432, "Exceção ao assinar o envelope") \
    X(VERIFY_DECRYPTION_EXCEPTION, -433, "Exceção ao verificar decriptação") \
    X(RECIPIENT_INFO_EXCEPTION, -434, "Exceção ao obter informações do receptor") \
    X(CRL_INFO_EXCEPTION, -435, "Exceção ao incluir informação da CRL") \
    X(EXTENDED_KEY_USAGE_EXCEPTION, -436, "Exceção ao verificar propósito avançado do certificado") \
    X(BASIC_CONSTRAINTS_EXCEPTION, -437, "Exceção ao verificar restrições básicas do certificado") \
    X(SIGNER_INFO_RETRY, -501, "Falha ao obter informações do signatário") \
    X(CRL_NOT_IDEAL_DATE, -502, "CRL não ideal. A data de referência é maior que a data efetiva da CRL.") \
    X(CRL_RETRY, -503, "Não possível obter a CRL. Será realizada um nova tentativa") \
    X(TST_RETRY, -504, "Não possível obter o TST. Será realizada um nova tentativa") \
    X(CRL_UNAVAILABLE, -505, "Não possível obter a CRL.") \
    X(EXCEPTION_STD_SIGN_AND_VERIFY, -601, "Exceção ao gerar assinatura") \
    X(EXCEPTION_STD_VERIFY_SIGNATURES, -602, "Exceção ao verificar assinaturas") \
    X(ENGINE_CRL_EXCEPTION, -603, "Exceção ao obter CRL") \
    X(FINAL_PACKAGE_EXCEPTION, -604, "Exceção ao gerar pacote final") \
    X(RECEIPT_EXCEPTION, -605, "Exceção ao gerar o recibo") \
    X(NULL_POINTER, -607, "Ponteiro nulo") \
    X(NO_ASSOCIATED_CERTIFICATE, -611, "Parâmetro não pode ser verificado devido a ausência do certificado associado") \
    X(EXTRACT_VERIFICATION_EXCEPTION, -701, "Exceção ao extrair verificação") \
    X(EXTRACT_VERIFICATION_FAILED, -702, "Falha ao extrair verificação") \
    X(NO_DECRYPT_CERT, -703, "Não foi encontrado o certificado decriptado") \
    X(NO_SIGNER_INFO, -704, "Não foi encontrado o SIGNER INFO") \
    X(ENVELOPE_FAILED, -705, "Erro ao envelopar") \
    X(SIGN_ENVELOPE_FAILED, -706, "Erro ao assinar o envelope") \
    X(NO_CRL_IN_MESSAGE, -800, "Não foi encontrada uma CRL equilavente dentro da mensagem PKCS#7") \
    X(MSG_CRL_EXCEPTION, -801, "Exceção ao obter CRL do MSG") \
    X(DELETE_CRL_FAILED, -802, "Falha ao deletar CRL") \
    X(NO_TST_IN_MESSAGE, -803, "Não foi possível obter TST a partir do PKCS#7") \
    X(CRL_NOT_IDEAL, -804, "CRL não é ideal") \
    X(JOIN_EXCEPTION, -805, "Exceção ao unir documento e os signatários") \
    X(SIGN_EXCEPTION, -806, "Exceção ao assinar") \
    X(TST_FAILED, -807, "Falha ao obter TIME STAMP TOKEN") \
    X(VERIFY_AND_STAMP_EXCEPTION, -808, "Exceção ao verificar e estampilhar") \
    X(VERIFY_AND_SIGN_EXCEPTION, -809, "Exceção ao verificar e assinar") \
    X(CRL_TIME_INVALID, -810, "CRL TIME inválido") \
    X(CRL_SIGNATURE_INVALID, -811, "Inválida a CRL da assinatura") \
    X(CRL_CHECK_EXCEPTION, -812, "Exceção ao verificar CRL da assinatura") \
    X(CRL_ISSUER_FAILED, -813, "Erro ao obter o emissor da CRL") \
    X(UNAUTH_ATTR_FAILED, -814, "Falha ao obter UNAUTH_ATTR") \
    X(PRIVATE_KEY_FAILED, -815, "Erro ao utilizar a chave privada. Caso esteja utilizando um dispositivo criptográfico, verifique sua conectividade.") \
    X(VERIFY_DECRYPTION_FAILED, -816, "Falha ao verificar decriptação") \
    X(TST_ENCODE_FAILED, -817, "Erro ao codificar TST") \
    X(ADD_TST_EXCEPTION, -818, "Exceção ao adicionar o TST") \
    X(CRL_HTTP_TIMEOUT, -819, "Erro ao obter CRL do signatário (HTTP Timeout)") \
    X(CRL_HTTP_UNAUTHORISED, -820, "Erro ao obter CRL do signatário (HTTP Não autorizado)") \
    X(CRL_URL_FAILED, -821, "Erro ao obter a CRL da URL") \
    X(NO_CRL_URLS, -822, "Erro ao obter o tamanho do buffer para a matriz de URL's") \
    X(ATTACHED_VERIFY_FAILED, -823, "Erro ao verificar assinatura ATTACHED") \
    X(TSA_FAILED, -825, "Falha ao obter TST a partir do TSA") \
    X(CRL_FAILED, -826, "Falha ao obter CRL") \
    X(SIGNED_HASH_FAILED, -827, "Falha ao obter HASH assinado") \
    X(SIGNATURE_VALUE_FAILED, -828, "Falha ao obter assinatura do SIGNER INFO") \
    X(ENCRYPT_FAILED, -829, "Erro na encriptação de dados") \
    X(ENCRYPT_EXCEPTION, -830, "Exceção ao encriptar") \
    X(DECRYPT_FAILED, -831, "Erro na decriptação de dados") \
    X(SUBJECT_ALT_NAME_FAILED, -832, "Erro ao obter SUBJECT ALT NAME BY OID") \
    X(TIME_STAMP_EXCEPTION, -833, "Exceção ao obter TIME STAMP") \
    X(ADD_UNAUTH_ATTR_FAILED, -834, "Falha ao adicionar UATTRIBUTE") \
    X(TSA_BUFFER_SIZE, -840, "Erro no tamanho do BUFFER ao obter TST a partir do TSA") \
    X(STAMP_HASH_MISMATCH, -841, "FALHA, STAMP HASH é diferente de HASH do documento") \
    X(TST_TIME_FAILED, -842, "Erro ao obter data/hora a partir do TimeStamp Token") \
    X(CRL_ISSUER_MISMATCH, -845, "O certificado emissor da CRL é diferente do certificado emissor do assinante")


namespace marsibel::result {

// Turns one row of the list into one constant and drops the text: X(NULL_POINTER, -607, "Ponteiro
// nulo") becomes inline constexpr int32_t NULL_POINTER = -607; with the semicolon included,
// because the list puts nothing between its rows. inline lets many source files include the header
// and still share one constant. A row's name is subject to macro replacement, so a macro of the
// same name defined earlier by another header would change or break the declaration.
#define MARSIBEL_RESULT_CODE(name, number, text) inline constexpr int32_t name = number;
// Declares a constant for each row. Success is not negative (VALID is 1, DONE is 0) and the other
// rows are negative, which is what lets callers test for failure with < 0, as GetSignedHash does
// with r; a new error has to keep that sign. A name used twice stops the build here as a
// redefinition. In the list itself every row but the last ends in a backslash: a row added at the
// end needs one put on the row before it, or the macro stops short.
MARSIBEL_RESULT_CODES(MARSIBEL_RESULT_CODE)
#undef MARSIBEL_RESULT_CODE

// No engine entry point for the step: _LoadAdapter was not called, failed,
// or the engine lacks the function. No text of its own.
inline constexpr int32_t ENGINE_NOT_BOUND = -606;

// One row of the table below. It is a plain aggregate without constructors, so rows can be written
// as {number, text} and the table can be a compile-time constant. The order of the two members is
// part of that: the row macro fills them by position, not by name.
struct CodeText {
    // Same type as the named constants, so a code from a caller compares with it without
    // conversion. The braces of the table refuse narrowing, so a number outside the 32-bit range
    // does not compile as a row.
    int32_t code;
    // Points to a string literal, which lives as long as the program: a reader may keep the
    // pointer and must neither free nor change it. The rows give a literal each, so it is not null
    // in this table. The bytes of the accented letters follow the compiler's character set
    // settings.
    const char* text;
};

// The second expansion of the same list, this time keeping number and text and dropping the name,
// so constant and text come from one row and cannot drift apart. X(DONE, 0, ...) becomes {0,
// "Operação realizada com sucesso"}, and the comma after the last row is allowed in an
// initializer. The array takes its size from the rows, so there is no count to adjust. Rows stand
// in list order; nothing checks that order, so a lookup should compare codes and not count on
// sorting, nor use a code as an index, since the numbers have gaps.
inline constexpr CodeText kTable[] = {
#define MARSIBEL_RESULT_CODE(name, number, text) {number, text},
    MARSIBEL_RESULT_CODES(MARSIBEL_RESULT_CODE)
#undef MARSIBEL_RESULT_CODE
};

// One meaning per number: no number stands twice in the table, and the
// engine's unbound code is none of them.
constexpr bool NumbersAreUnique() {
    // The number of rows, from the size of the whole array over the size of one row: with 16-byte
    // rows, an array of 160 bytes has 10. This works because kTable is named here as an array;
    // through a pointer the first sizeof would give the pointer's size.
    constexpr size_t n = sizeof kTable / sizeof kTable[0];
    // Takes every row in turn as the left side of the comparison. The work grows with the square
    // of the table (200 rows make 19,900 pairs), but it is done by the compiler and costs nothing
    // at run time. Compilers limit the steps of a constant evaluation, which is worth knowing if
    // the list grows many times over.
    for (size_t i = 0; i < n; ++i) {
        // Keeps -606 free of a text. A row with that number would make an unbound engine entry
        // point read as some other, described error, where it should fall through to the
        // unspecified text. The constant is not in the list, so the pair comparison below could
        // not catch this, and it has to be declared above this function.
        if (kTable[i].code == ENGINE_NOT_BOUND) return false;
        // Starts behind i, for two reasons: a row compared with itself would always match and fail
        // the check, and the earlier pairs have been compared already. With codes -101, -102, -101
        // the first row meets the second without a match, then the third, and the result is false.
        for (size_t j = i + 1; j < n; ++j)
            if (kTable[i].code == kTable[j].code) return false;
    }
    // Reached when no pair matched. Only the numbers are compared: two codes may share a text, as
    // -418 and -603 do with "Exceção ao obter CRL", so a text does not lead back to one code.
    return true;
}
// Makes the compiler run the check wherever the header is included, so a clash stops the build and
// never reaches a lookup, where the row found first would hide the other. The message is the same
// for a repeated number and for a row that uses -606, and it does not name the row; look at the
// rows added last.
static_assert(NumbersAreUnique(), "a result code stands twice");

}  // namespace marsibel::result

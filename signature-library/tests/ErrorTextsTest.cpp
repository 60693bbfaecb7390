// Result-code texts, the log channel and the exception handler of the exports.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"

namespace {

const std::pair<int32_t, const char*> kExpected[] = {
    {1, "Válido"},
    {0, "Operação realizada com sucesso"},
    {-101, "Erro ao abrir PKCS7"},
    {-102, "Erro ao decodificar PKCS7"},
    {-103, "Erro ao obter parâmetro do PKCS7"},
    {-104, "Erro ao obter tamanho do buffer"},
    {-105, "Erro ao assinar mensagem"},
    {-106, "Erro ao abrir Store de certificados"},
    {-107, "Erro ao obter contexto para o certificado"},
    {-108, "Erro ao obter cadeia de certificação"},
    {-109, "Erro ao obter CRL (Marca d'água)"},
    {-110, "Erro ao obter CRL do signatário"},
    {-111, "Erro ao adquirir contexto para verificação da assinatura"},
    {-112, "Erro ao codificar PKCS7"},
    {-113, "Erro ao obter informações do signatário"},
    {-114, "Erro ao adicionar certificado do signatário"},
    {-115, "Erro ao adicionar CRL"},
    {-116, "Erro ao codificar documento"},
    {-117, "Erro ao codificar cabeçalho do documento"},
    {-118, "Erro ao codificar versão PKCS7"},
    {-119, "Erro ao codificar CONTENT INFO PKCS7"},
    {-120, "Erro ao codificar PKCS7 SignedData"},
    {-121, "Erro ao inicializar funções de Internet para obter CRL"},
    {-122, "Erro ao baixar dados da CRL"},
    {-123, "Erro ao obter a CRL do certificado"},
    {-125, "Erro ao obter o SUBJECT"},
    {-126, "Erro ao obter o Serial Number"},
    {-127, "Erro ao verficar o ATTACHED"},
    {-128, "Erro ao adicionar informações da assinatura"},
    {-129, "Erro ao abrir o Store do certificado"},
    {-130, "Erro ao obter informação da assinatura do certificado"},
    {-131, "Erro ao obter informação do certificado"},
    {-132, "Erro ao remover assinatura"},
    {-133, "Exceção ao obter UNAUTH ATTR BY OID"},
    {-134, "Erro na exibição da URL"},
    {-201, "Erro ao exibir certificado"},
    {-202, "Parâmetro de entrada excede o tamanho limite"},
    {-203, "Parâmetros de entrada inválidos"},
    {-204, "Atributo SIGNING TIME inválido"},
    {-211, "Erro ao decodificar objeto"},
    {-212, "Erro ao criar Hash"},
    {-213, "Erro ao inserir dados ao Hash"},
    {-214, "Erro ao obter dados do Hash"},
    {-215, "Erro ao produzir chave"},
    {-220, "Política de assinatura para certificado raiz não encontrada."},
    {-223, "Certificado assinante incompatível com a política de assinatura."},
    {-224, "Um dos SignerInfos possuí uma política de assinatura inválida."},
    {-301, "Certificado revogado antes da assinatura"},
    {-302, "Certificado revogado"},
    {-303, "Propósito da chave inválido"},
    {-304, "CPF inválido"},
    {-306, "Erro ao obter certificado"},
    {-307, "Erro ao verificar assinatura"},
    {-308, "Assinatura fora do período de vigência da última CRL"},
    {-309, "Sem conteúdo"},
    {-310, "Cadeia de certificação incompleta"},
    {-311, "Não foi fechada cadeia de certificação com nenhum certificado raiz confiável."},
    {-312, "O certificado ou um dos certificados da cadeia não possui propósito válido"},
    {-313, "O certificado ou um dos certificados da cadeia não possui assinatura válida"},
    {-314, "O certificado ou um dos certificados da cadeia está fora do período de validade"},
    {-315, "Autoridade Certificadora Raiz não é ICP-BRASIL"},
    {-316, "Algum certificado da cadeia está revogado"},
    {-317, "Não foi possível verificar a revogação de um dos certificados da cadeia"},
    {-318, "A lista de certificados confiáveis usada para montar a cadeia de certificação não é válida no tempo"},
    {-319, "A lista de certificados confiáveis usada para montar a cadeia de certificação não possui assinatura válida"},
    {-320, "Algum certificado da cadeia não possui extensão válida"},
    {-321, "Algum certificado da cadeia possui POLICY CONSTRAINTS inválido"},
    {-322, "O certificado ou um dos certificados da cadeia possui a extensão 'Basic Constraints' inválida"},
    {-323, "Algum certificado da cadeia possui NAME CONSTRAINTS inválido"},
    {-324, "Algum certificado da cadeia possui NAME CONSTRAINTS que não são suportados"},
    {-325, "Algum certificado da cadeia possui NAME CONSTRAINTS que não estão definidos"},
    {-326, "Algum certificado da cadeia possui NAME CONSTRAINTS que não são permitidos"},
    {-327, "Algum certificado da cadeia possui NAME CONSTRAINTS que está explicitamente excluído"},
    {-328, "Algum certificado da cadeia possui estado de revogação OFF-LINE"},
    {-329, "Algum certificado da cadeia não possui ISSUANCE POLICY"},
    {-330, "Erro desconhecido em algum certificado da cadeia"},
    {-331, "Propósito avançado da chave inválido"},
    {-332, "O certificado ou um dos certificados da cadeia não possui propósito avançado válido"},
    {-333, "O certificado entidade final possui a restrição AC"},
    {-334, "Certificado é do tipo Sx e não pode ser usado para assinatura digital"},
    {-335, "Certificado é do tipo Ax e não pode ser usado para sigilo"},
    {-401, "Erro ao alocar memória"},
    {-402, "Exceção ao verificar assinatura"},
    {-403, "Exceção ao obter certificado do signatário"},
    {-404, "Exceção ao comparar signing times"},
    {-405, "Exceção ao verificar cadeia de certificação"},
    {-406, "Exceção ao verificar revogação do certificado"},
    {-407, "Exceção ao obter signing time"},
    {-408, "Exceção ao carregar PKCS7"},
    {-409, "Exceção ao obter URL da CRL"},
    {-410, "Exceção ao codificar documento"},
    {-411, "Exceção codificar algoritmo de hash"},
    {-412, "Exceção ao codificar versão"},
    {-413, "Exceção ao codificar PKCS7"},
    {-414, "Exceção ao obter SignerInfo"},
    {-415, "Exceção ao adicionar certificados"},
    {-416, "Exceção ao verificar propósito do certificado"},
    {-417, "Exceção ao instalar certificados intermediários"},
    {-418, "Exceção ao obter CRL"},
    {-420, "Exceção ao extrair o conteúdo"},
    {-422, "Exceção ao obter o Serial Number"},
    {-423, "Exceção ao transformar FILETIME para CHARTIME"},
    {-424, "Exceção ao realizar co-assinatura"},
    {-425, "Exceção ao verificar ATTACHED"},
    {-426, "Exceção ao compilar a Lista de Certificados"},
    {-427, "Exceção ao compilar a Lista de Assinaturas"},
    {-428, "Exceção ao liberar a Lista de Certificados"},
    {-429, "Exceção ao liberar a Lista de Assinaturas"},
    {-430, "Exceção ao envelopar"},
    {-431, "Exceção ao decriptar"},
    {-432, "Exceção ao assinar o envelope"},
    {-433, "Exceção ao verificar decriptação"},
    {-434, "Exceção ao obter informações do receptor"},
    {-435, "Exceção ao incluir informação da CRL"},
    {-436, "Exceção ao verificar propósito avançado do certificado"},
    {-437, "Exceção ao verificar restrições básicas do certificado"},
    {-501, "Falha ao obter informações do signatário"},
    {-502, "CRL não ideal. A data de referência é maior que a data efetiva da CRL."},
    {-503, "Não possível obter a CRL. Será realizada um nova tentativa"},
    {-504, "Não possível obter o TST. Será realizada um nova tentativa"},
    {-505, "Não possível obter a CRL."},
    {-601, "Exceção ao gerar assinatura"},
    {-602, "Exceção ao verificar assinaturas"},
    {-603, "Exceção ao obter CRL"},
    {-604, "Exceção ao gerar pacote final"},
    {-605, "Exceção ao gerar o recibo"},
    {-607, "Ponteiro nulo"},
    {-611, "Parâmetro não pode ser verificado devido a ausência do certificado associado"},
    {-701, "Exceção ao extrair verificação"},
    {-702, "Falha ao extrair verificação"},
    {-703, "Não foi encontrado o certificado decriptado"},
    {-704, "Não foi encontrado o SIGNER INFO"},
    {-705, "Erro ao envelopar"},
    {-706, "Erro ao assinar o envelope"},
    {-800, "Não foi encontrada uma CRL equilavente dentro da mensagem PKCS#7"},
    {-801, "Exceção ao obter CRL do MSG"},
    {-802, "Falha ao deletar CRL"},
    {-803, "Não foi possível obter TST a partir do PKCS#7"},
    {-804, "CRL não é ideal"},
    {-805, "Exceção ao unir documento e os signatários"},
    {-806, "Exceção ao assinar"},
    {-807, "Falha ao obter TIME STAMP TOKEN"},
    {-808, "Exceção ao verificar e estampilhar"},
    {-809, "Exceção ao verificar e assinar"},
    {-810, "CRL TIME inválido"},
    {-811, "Inválida a CRL da assinatura"},
    {-812, "Exceção ao verificar CRL da assinatura"},
    {-813, "Erro ao obter o emissor da CRL"},
    {-814, "Falha ao obter UNAUTH_ATTR"},
    {-815, "Erro ao utilizar a chave privada. Caso esteja utilizando um dispositivo criptográfico, verifique sua conectividade."},
    {-816, "Falha ao verificar decriptação"},
    {-817, "Erro ao codificar TST"},
    {-818, "Exceção ao adicionar o TST"},
    {-819, "Erro ao obter CRL do signatário (HTTP Timeout)"},
    {-820, "Erro ao obter CRL do signatário (HTTP Não autorizado)"},
    {-821, "Erro ao obter a CRL da URL"},
    {-822, "Erro ao obter o tamanho do buffer para a matriz de URL's"},
    {-823, "Erro ao verificar assinatura ATTACHED"},
    {-825, "Falha ao obter TST a partir do TSA"},
    {-826, "Falha ao obter CRL"},
    {-827, "Falha ao obter HASH assinado"},
    {-828, "Falha ao obter assinatura do SIGNER INFO"},
    {-829, "Erro na encriptação de dados"},
    {-830, "Exceção ao encriptar"},
    {-831, "Erro na decriptação de dados"},
    {-832, "Erro ao obter SUBJECT ALT NAME BY OID"},
    {-833, "Exceção ao obter TIME STAMP"},
    {-834, "Falha ao adicionar UATTRIBUTE"},
    {-840, "Erro no tamanho do BUFFER ao obter TST a partir do TSA"},
    {-841, "FALHA, STAMP HASH é diferente de HASH do documento"},
    {-842, "Erro ao obter data/hora a partir do TimeStamp Token"},
    {-845, "O certificado emissor da CRL é diferente do certificado emissor do assinante"},
};

struct Event {
    int32_t level;
    bool functionNull, messageNull, detailNull;
    std::string function, message, detail;
    int32_t code;
};

// Never destroyed: the callback stays registered for the rest of the program,
// and a late download thread of another test may still log at exit.
std::mutex& g_mutex = *new std::mutex;
std::vector<Event>& g_events = *new std::vector<Event>;

void Record(int32_t crit, const char* f, int32_t id, const char* m, const char* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back({crit, f == nullptr, m == nullptr, d == nullptr, f ? f : "", m ? m : "", d ? d : "", id});
}

class LogChannel : public ::testing::Test {
protected:
    void SetUp() override {
        _SetLogCallback(&Record);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_events;
    }
};

}  // namespace

TEST(ErrorDescription, EveryCodeOfTheTableHasItsText) {
    EXPECT_EQ(std::size(kExpected), 172u);
    for (const auto& [code, text] : kExpected) EXPECT_STREQ(_ErrorDescription(code), text) << "code " << code;
}

TEST(ErrorDescription, CodesWithoutTextGiveTheDefault) {
    for (int32_t code : {-124, -615, -616, 2, -846, INT32_MIN, INT32_MAX, -1, -100, -419, -606, -336, -337})
        EXPECT_STREQ(_ErrorDescription(code), "Erro não especificado") << "code " << code;
}

TEST(ErrorDescription, SamePointerForTheSameCode) {
    for (int32_t code : {1, 0, -845, -999}) EXPECT_EQ(_ErrorDescription(code), _ErrorDescription(code));
    EXPECT_STREQ(_ErrorDescription(-845), "O certificado emissor da CRL é diferente do certificado emissor do assinante");
}

// Defined before the LogChannel fixture, so it runs while no callback was
// registered yet: a null registration leaves the channel off.
TEST(LogChannelOff, NullRegistrationKeepsTheChannelOff) {
    EXPECT_EQ(_SetLogCallback(nullptr), nullptr);
    LogEvent(0, "X", 1, "m", "d");  // must reach nobody and not crash
    SUCCEED();
}

TEST_F(LogChannel, EmptyTextsArriveAsNullPointers) {
    LogEvent(3, "", 0, "", "");
    LogEvent(1, "RetrieveCRLbyURL", -503, _ErrorDescription(-503), "");
    LogEvent(0, "CoSignEx", -424, "", "Exceção - x");
    auto ev = Events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_TRUE(ev[0].functionNull && ev[0].messageNull && ev[0].detailNull);
    EXPECT_EQ(ev[1].level, 1);
    EXPECT_EQ(ev[1].function, "RetrieveCRLbyURL");
    EXPECT_EQ(ev[1].code, -503);
    EXPECT_EQ(ev[1].message, "Não possível obter a CRL. Será realizada um nova tentativa");
    EXPECT_TRUE(ev[1].detailNull);
    EXPECT_TRUE(ev[2].messageNull);
    EXPECT_FALSE(ev[2].detailNull);
}

TEST_F(LogChannel, NullRegistrationKeepsThePreviousCallback) {
    EXPECT_EQ(_SetLogCallback(nullptr), nullptr);
    LogEvent(3, "F", 7, "m", "d");
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].code, 7);
}

TEST_F(LogChannel, SetLogCallbackReturnsItsArgument) { EXPECT_EQ(_SetLogCallback(&Record), &Record); }

TEST_F(LogChannel, SystemErrorIsLoggedWithTheSystemText) {
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(LogSystemError(0, "CryptMsgGetParam"), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    auto ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].level, 0);
    EXPECT_EQ(ev[0].function, "CryptMsgGetParam");
    EXPECT_EQ(ev[0].code, 5);
    EXPECT_EQ(ev[0].message, "Acesso negado.");  // no line break with the width mask
    EXPECT_EQ(ev[0].detail, "FormatMessage");
}

TEST_F(LogChannel, SystemErrorWithoutTextLogsNothing) {
    SetLastError(0x12345678);
    EXPECT_EQ(LogSystemError(3, "CryptAcquireContext"), 0x12345678u);
    EXPECT_TRUE(Events().empty());
}

TEST_F(LogChannel, HresultErrorsKeepTheirNumber) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_EQ(LogSystemError(3, "CryptAcquireContext"), 0x80090016u);
    auto ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, static_cast<int32_t>(0x80090016u));
    EXPECT_EQ(ev[0].level, 3);
}

TEST_F(LogChannel, GuardedExportLogsTheExceptionAndReturnsItsCode) {
    bool cleaned = false;
    int32_t r = GuardExport("CoSignEx", -424, []() -> int32_t { throw std::runtime_error("falhou aqui"); },
                            [&] { cleaned = true; });
    EXPECT_EQ(r, -424);
    EXPECT_TRUE(cleaned);
    auto ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].level, 0);
    EXPECT_EQ(ev[0].function, "CoSignEx");
    EXPECT_EQ(ev[0].code, -424);
    EXPECT_EQ(ev[0].message, "Exceção ao realizar co-assinatura");
    EXPECT_EQ(ev[0].detail, "Exceção - falhou aqui");
}

TEST_F(LogChannel, GuardedExportPassesResultsAndCatchesAnything) {
    EXPECT_EQ(GuardExport("X", -403, [] { return 1; }), 1);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(GuardExport("SignedDataGetSignerCert", -403, []() -> int { throw 42; }), -403);
    EXPECT_EQ(GuardExport("Y", -401, []() -> int { throw std::bad_alloc(); }), -401);
    auto ev = Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].message, "Exceção ao obter certificado do signatário");
    EXPECT_EQ(ev[0].detail.rfind("Exceção - ", 0), 0u);
}

TEST_F(LogChannel, QuietHandlerLogsCodeZeroWithoutMessage) {
    try {
        throw std::runtime_error("x");
    } catch (...) {
        LogException("GetSerialNumber", 0, "Exceção - ", false);
    }
    auto ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, 0);
    EXPECT_TRUE(ev[0].messageNull);
    EXPECT_EQ(ev[0].detail, "Exceção - x");
}

// Readable texts of extension values, built from the structure codec's
// decoding.
#include "core/Utf16.h"
#include "platform/format.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/strings.h"

namespace {

// Two lower-case digits a byte with spaces between, as in "0a ff".
std::string HexBytes(const BYTE* p, DWORD n) { return platform::HexLower(p, n, ' '); }

std::string Narrow(const WCHAR* w) { return platform::Utf16ToUtf8(w); }

// The entry is a union, and dwAltNameChoice tells which member may be read. Texts are put together
// in UTF-8 here and turned into UTF-16 once, in CryptFormatObject.
std::string AltName(const CERT_ALT_NAME_ENTRY& e) {
    switch (e.dwAltNameChoice) {
    case CERT_ALT_NAME_RFC822_NAME:
        return "Endereço RFC822=" + Narrow(e.pwszRfc822Name);
    case CERT_ALT_NAME_DNS_NAME:
        return "Nome DNS=" + Narrow(e.pwszDNSName);
    case CERT_ALT_NAME_URL:
        return "URL=" + Narrow(e.pwszURL);
    case CERT_ALT_NAME_OTHER_NAME:
        // The value's syntax depends on the identifier, so its bytes are shown undecoded after it.
        return std::string("Outro Nome:") + (e.pOtherName && e.pOtherName->pszObjId ? e.pOtherName->pszObjId : "") +
               "=" + (e.pOtherName ? HexBytes(e.pOtherName->Value.pbData, e.pOtherName->Value.cbData) : "");
    case CERT_ALT_NAME_DIRECTORY_NAME:
        // The name is shown as the bytes of its encoding, not as readable attributes.
        return "Nome de Diretório=" + HexBytes(e.DirectoryName.pbData, e.DirectoryName.cbData);
    case CERT_ALT_NAME_IP_ADDRESS:
        // The bytes are printed in hexadecimal rather than dotted form, which suits both address
        // lengths, and a mask if one follows.
        return "Endereço IP=" + HexBytes(e.IPAddress.pbData, e.IPAddress.cbData);
    case CERT_ALT_NAME_REGISTERED_ID:
        return std::string("ID Registrado=") + (e.pszRegisteredID ? e.pszRegisteredID : "");
    }
    // Choices without a case above get this label and no value.
    return "Outro";
}

std::string AltNames(const CERT_ALT_NAME_INFO& info, const char* sep) {
    std::string s;
    for (DWORD i = 0; i < info.cAltEntry; ++i) {
        if (i) s += sep;
        s += AltName(info.rgAltEntry[i]);
    }
    return s;
}

const char* UsageName(const char* oid) {
    static const struct {
        const char* oid;
        const char* name;
    } names[] = {
        {"1.3.6.1.5.5.7.3.1", "Autenticação de Servidor"}, {"1.3.6.1.5.5.7.3.2", "Autenticação de Cliente"},
        {"1.3.6.1.5.5.7.3.3", "Assinatura de Código"},     {"1.3.6.1.5.5.7.3.4", "Email Seguro"},
        {"1.3.6.1.5.5.7.3.8", "Carimbo de Tempo"},         {"1.3.6.1.5.5.7.3.9", "Assinatura OCSP"},
        {"1.3.6.1.4.1.311.20.2.2", "Logon de Cartão Inteligente"},
    };
    // A null or unlisted identifier gives null, and the caller then prints the identifier itself.
    for (const auto& n : names)
        if (oid && strcmp(oid, n.oid) == 0) return n.name;
    return nullptr;
}

// Decodes the value with the codec (allocating); null on failure, with the
// codec's last error kept.
template <class T>
T* Decode(const char* oid, const BYTE* p, DWORD n) {
    T* out = nullptr;
    DWORD size = 0;
    // With the allocation flag the codec stores the address of a new block in `out`, hence the
    // pointer to a pointer. The caller frees it with LocalFree.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, oid, p, n, CRYPT_DECODE_ALLOC_FLAG, nullptr, &out, &size))
        return nullptr;
    return out;
}

// Decodes the value as T and gives it to `fill`; false when it does not
// decode.
template <class T, class Fill>
bool WithDecoded(const char* oid, const BYTE* p, DWORD n, Fill fill) {
    T* value = Decode<T>(oid, p, n);
    if (!value) return false;
    // The value and what it points to are freed right after this call, so `fill` must copy
    // whatever it keeps. T has to be the structure that the codec builds for this identifier.
    fill(*value);
    LocalFree(value);
    return true;
}

void KeyUsageText(const CRYPT_BIT_BLOB& bits, std::string& text) {
    static const char* const names[] = {"Assinatura Digital", "Irretratabilidade", "Cifragem de Chave",
                                        "Cifragem de Dados", "Acordo de Chave", "Assinatura de Certificado",
                                        "Assinatura de LCR", "Somente Cifragem", "Somente Decifragem"};
    // The first byte goes low and the second high; a byte that is not there counts as zero,
    // because trailing zero bits may be left out of the encoding.
    unsigned value = (bits.cbData > 0 ? bits.pbData[0] : 0) | (bits.cbData > 1 ? bits.pbData[1] << 8 : 0);
    for (int i = 0; i < 9; ++i) {
        // Names stand in the order of the bits, counted from the top of the first byte; the ninth
        // is the top bit of the second. A0 has bits 0 and 2 and gives "Assinatura Digital,
        // Cifragem de Chave (a0)".
        unsigned mask = i < 8 ? (0x80u >> i) : 0x8000u;
        // An empty text marks the first name found, so `text` must come in empty.
        if (value & mask) text += (text.empty() ? "" : ", ") + std::string(names[i]);
    }
    if (text.empty()) text = "Nenhum";
    text += " (" + HexBytes(bits.pbData, bits.cbData > 2 ? 2 : bits.cbData) + ")";
}

void BasicConstraintsText(const CERT_BASIC_CONSTRAINTS2_INFO& bc, const char* sep, std::string& text) {
    // The flag decides whether there is a limit: with it set, a limit of 0 is printed as 0, and
    // without it the number is ignored.
    text = std::string("Tipo de Assunto=") + (bc.fCA ? "AC" : "Entidade Final") + sep +
           "Restrição de Comprimento de Caminho=" +
           (bc.fPathLenConstraint ? std::to_string(bc.dwPathLenConstraint) : std::string("Nenhum"));
}

void PoliciesText(const CERT_POLICIES_INFO& pol, const char* sep, std::string& text) {
    // Entries are numbered from 1. The policy identifier is printed, but qualifiers are not.
    for (DWORD i = 0; i < pol.cPolicyInfo; ++i) {
        if (i) text += sep;
        text += "[" + std::to_string(i + 1) + "]Política de Certificado:Identificador de Política=" +
                (pol.rgPolicyInfo[i].pszPolicyIdentifier ? pol.rgPolicyInfo[i].pszPolicyIdentifier : "");
    }
}

void DistPointsText(const CRL_DIST_POINTS_INFO& dp, const char* sep, std::string& text) {
    for (DWORD i = 0; i < dp.cDistPoint; ++i) {
        if (i) text += sep;
        text += "[" + std::to_string(i + 1) + "]Ponto de Distribuição de LCR: ";
        const CRL_DIST_POINT_NAME& name = dp.rgDistPoint[i].DistPointName;
        // A point with neither form of name keeps just its numbered heading. The names within a
        // point are joined by commas even in multi-line output, where `sep` parts the points.
        if (name.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME)
            text += "Nome Completo: " + AltNames(name.FullName, ", ");
        else if (name.dwDistPointNameChoice == CRL_DIST_POINT_ISSUER_RDN_NAME)
            text += "Nome Relativo ao Emissor: " + HexBytes(name.IssuerRDN.pbData, name.IssuerRDN.cbData);
    }
}

void AuthorityKeyIdText(const CERT_AUTHORITY_KEY_ID2_INFO& aki, const char* sep, std::string& text) {
    // The three parts are optional, so the later ones put a separator in front only when something
    // is already there.
    if (aki.KeyId.cbData) text = "ID da Chave=" + HexBytes(aki.KeyId.pbData, aki.KeyId.cbData);
    if (aki.AuthorityCertIssuer.cAltEntry)
        text += (text.empty() ? "" : sep) + std::string("Emissor do Certificado: ") +
                AltNames(aki.AuthorityCertIssuer, ", ");
    if (aki.AuthorityCertSerialNumber.cbData) {
        std::vector<BYTE> be(aki.AuthorityCertSerialNumber.pbData,
                             aki.AuthorityCertSerialNumber.pbData + aki.AuthorityCertSerialNumber.cbData);
        // The codec delivers integers least significant byte first, and people read them the other
        // way round: stored 01 02 03 prints as "03 02 01".
        std::vector<BYTE> rev(be.rbegin(), be.rend());
        text += (text.empty() ? "" : sep) + std::string("Número de Série do Certificado=") +
                HexBytes(rev.data(), (DWORD)rev.size());
    }
}

void AuthorityInfoAccessText(const CERT_AUTHORITY_INFO_ACCESS& aia, const char* sep, std::string& text) {
    for (DWORD i = 0; i < aia.cAccDescr; ++i) {
        const CERT_ACCESS_DESCRIPTION& d = aia.rgAccDescr[i];
        // strcmp needs a string, so a missing method becomes an empty one.
        const char* m = d.pszAccessMethod ? d.pszAccessMethod : "";
        // A method without a name here stands for itself, and its identifier then appears twice,
        // the second time in brackets.
        const char* method = !strcmp(m, szOID_PKIX_OCSP)         ? "Protocolo de Status de Certificado Online"
                             : !strcmp(m, szOID_PKIX_CA_ISSUERS) ? "Emissor da AC"
                                                                 : m;
        if (i) text += sep;
        text += "[" + std::to_string(i + 1) + "]Acesso a Informações da Autoridade: Método de Acesso=" + method +
                " (" + m + "), Nome Alternativo: " + AltName(d.AccessLocation);
    }
}

void EnhancedKeyUsageText(const CTL_USAGE& eku, const char* sep, std::string& text) {
    for (DWORD i = 0; i < eku.cUsageIdentifier; ++i) {
        const char* u = eku.rgpszUsageIdentifier[i];
        const char* name = UsageName(u);
        if (i) text += sep;
        // UsageName returns null for a null identifier, so `u` is a real string wherever a name
        // was found.
        text += name ? std::string(name) + " (" + u + ")" : std::string(u ? u : "");
    }
}

// The value as text for the extensions with a form of their own; any other
// value, or none named, as hexadecimal. False when a known value does not
// decode.
bool Format(const char* oid, const BYTE* p, DWORD n, bool multiLine, std::string& text) {
    // The separator goes between entries of a list; text within one entry is not broken into
    // lines.
    const char* sep = multiLine ? "\r\n" : ", ";
    if (!oid) {
        text = HexBytes(p, n);
        return true;
    }
    // In each of these branches a false result means the codec could not decode the value, and its
    // last error is left standing for the caller.
    if (!strcmp(oid, szOID_KEY_USAGE))
        return WithDecoded<CRYPT_BIT_BLOB>(oid, p, n, [&](const auto& v) { KeyUsageText(v, text); });
    if (!strcmp(oid, szOID_BASIC_CONSTRAINTS2))
        return WithDecoded<CERT_BASIC_CONSTRAINTS2_INFO>(oid, p, n,
                                                         [&](const auto& v) { BasicConstraintsText(v, sep, text); });
    if (!strcmp(oid, szOID_CERT_POLICIES))
        return WithDecoded<CERT_POLICIES_INFO>(oid, p, n, [&](const auto& v) { PoliciesText(v, sep, text); });
    if (!strcmp(oid, szOID_CRL_DIST_POINTS))
        return WithDecoded<CRL_DIST_POINTS_INFO>(oid, p, n, [&](const auto& v) { DistPointsText(v, sep, text); });
    if (!strcmp(oid, szOID_AUTHORITY_KEY_IDENTIFIER2))
        return WithDecoded<CERT_AUTHORITY_KEY_ID2_INFO>(oid, p, n,
                                                        [&](const auto& v) { AuthorityKeyIdText(v, sep, text); });
    if (!strcmp(oid, szOID_SUBJECT_KEY_IDENTIFIER))
        return WithDecoded<CRYPT_DATA_BLOB>(oid, p, n, [&](const auto& v) { text = HexBytes(v.pbData, v.cbData); });
    if (!strcmp(oid, szOID_AUTHORITY_INFO_ACCESS))
        return WithDecoded<CERT_AUTHORITY_INFO_ACCESS>(
            oid, p, n, [&](const auto& v) { AuthorityInfoAccessText(v, sep, text); });
    if (!strcmp(oid, szOID_ENHANCED_KEY_USAGE))
        return WithDecoded<CTL_USAGE>(oid, p, n, [&](const auto& v) { EnhancedKeyUsageText(v, sep, text); });
    // Subject and issuer alternative names share one structure and so one text form.
    if (!strcmp(oid, szOID_SUBJECT_ALT_NAME2) || !strcmp(oid, szOID_ISSUER_ALT_NAME2))
        return WithDecoded<CERT_ALT_NAME_INFO>(oid, p, n, [&](const auto& v) { text = AltNames(v, sep); });
    // An extension unknown here is no error: its bytes are shown as they are.
    text = HexBytes(p, n);
    return true;
}

}  // namespace

PLATFORM_API BOOL CryptFormatObject(DWORD dwCertEncodingType, DWORD, DWORD dwFormatStrType, void*,
                                    LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded, void* pbFormat,
                                    DWORD* pcbFormat) {
    // A null value is accepted together with a length of zero.
    if (!pcbFormat || (!pbEncoded && cbEncoded) || !(dwCertEncodingType & X509_ASN_ENCODING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text;
    // Callers use a C interface that exceptions must not cross, so whatever building the text
    // throws is reported as lack of memory.
    try {
        if (!Format(lpszStructType, pbEncoded, cbEncoded, (dwFormatStrType & CRYPT_FORMAT_STR_MULTI_LINE) != 0, text))
            return FALSE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::u16string wide = platform::Utf8ToUtf16(text);
    // Counted in bytes and with the terminating null: "Nenhum" needs (6 + 1) * 2 = 14.
    DWORD need = (DWORD)((wide.size() + 1) * sizeof(char16_t));
    if (!pbFormat) {
        *pcbFormat = need;
        return TRUE;
    }
    // *pcbFormat comes in as the room in bytes. A short buffer is left untouched and the caller
    // learns the size needed.
    if (*pcbFormat < need) {
        *pcbFormat = need;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // c_str() ends in a null, so copying `need` bytes brings the terminator along.
    memcpy(pbFormat, wide.c_str(), need);
    *pcbFormat = need;
    return TRUE;
}

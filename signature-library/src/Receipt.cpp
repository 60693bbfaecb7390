// The receipt (_GeraRecibo): the signer list rendered as a plain report or
// as tag-structured text, optionally after the signed document; the plain
// report of one signer (its fields one to a line, the verdicts in words), the
// tag-structured block of one signer with its status, and the signature
// block both show (a signer's signature value in hexadecimal, read from its
// encoded SignerInfo).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "Holders.h"
#include "LogDispatch.h"
#include "MessageSigners.h"
#include "ReceiptRender.h"
#include "TextHelpers.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Export.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Receipt.h"
#include "marsibel/ResultCodes.h"
#include "platform/codec.h"
#include "platform/codeccontainers.h"
#include "platform/codectypes.h"
#include "platform/strings.h"
#include "platform/winbase.h"

namespace result = marsibel::result;

namespace receipt {

namespace {

constexpr char kRule[] =
    "--------------------------------------------------------\r\n";  // 56 hyphens
// sizeof also counts the terminating NUL, hence the minus one: 56 hyphens, CR, LF and NUL make 59,
// less one is 58.
static_assert(sizeof kRule - 1 == 58, "a rule is 56 hyphens and CR LF");

// Null and the empty string both count as absent, so callers may pass a field to a string_view
// parameter directly once this has returned true.
bool Present(const char* s) { return s && *s; }
// Building a string_view from a null pointer is undefined behaviour; fields that may be null go
// through here and come out empty.
std::string_view V(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A value of the plain report on one line: control characters (a name with
// CR LF in it) become blanks, so no value can add lines of its own.
std::string OneLine(std::string_view value) {
    std::string s(value);
    // The cast matters where char is signed: an accented letter's byte of 0x80 or more would be
    // negative there and be blanked as a control character. Each control byte gets its own blank,
    // so a CR LF pair becomes two.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return s;
}

// Only the value is cleaned; the label is written as given and must be a literal of this code.
void Field(std::string& out, std::string_view label, std::string_view value) {
    out.append(label).append(": ").append(OneLine(value)).append("\r\n");
}

// A label whose value already ends its line.
void Verdict(std::string& out, std::string_view label, const std::string& valueWithCrlf) {
    // Nothing is filtered here, so the caller passes text that is fixed or already through OneLine
    // or CodeText, with its CR LF at the end.
    out.append(label).append(": ").append(valueWithCrlf);
}

// A null description yields an empty text. Line breaks inside a description become blanks, so
// callers append the CR LF themselves.
std::string CodeText(int32_t code) { return OneLine(V(_ErrorDescription(code))); }

}  // namespace

// The value is not escaped: pass only finished elements or text that cannot hold markup
// characters, and use WriteReceiptElement for anything taken from a certificate or document.
void WriteReceiptElementRaw(std::string& out, std::string_view tag, std::string_view value) {
    out.append("<").append(tag).append(">").append(value).append("</").append(tag).append(">");
}

void WriteReceiptElement(std::string& out, std::string_view tag, std::string_view value) {
    out.append("<").append(tag).append(">");
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    // Other bytes, control characters and line breaks included, are copied unchanged.
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    out.append("</").append(tag).append(">");
}

// Collects the signer's fields and the verdicts in two separate strings, then wraps them as SIGNER
// and STATUS inside one SIGN element. Values are escaped as they are added, which is why the outer
// wrapping has to be raw: escaping again would destroy the inner tags.
std::string TagSigner(const SignerInfoItem& s, uint32_t mask, const std::string& signedHash) {
    std::string signer;
    // A CNPJ marks the signer as a company. This pair does not depend on the mask, and the company
    // name is written even when empty.
    if (Present(s.aszCnpj)) {
        WriteReceiptElement(signer, "RAZAO_SOCIAL", V(s.aszCompanyName));
        WriteReceiptElement(signer, "CNPJ", V(s.aszCnpj));
    }
    WriteReceiptElement(signer, "NOME", V(s.aszHolderName));
    if (Present(s.aszCpf) && (mask & RECEIPT_CPF)) WriteReceiptElement(signer, "CPF", s.aszCpf);
    if (Present(s.aszRg) && (mask & RECEIPT_RG)) WriteReceiptElement(signer, "RG", s.aszRg);
    if (Present(s.aszPis) && (mask & RECEIPT_PIS)) WriteReceiptElement(signer, "PIS", s.aszPis);
    if (Present(s.aszBirthDate) && (mask & RECEIPT_BIRTH_DATE)) WriteReceiptElement(signer, "DATA_NASC", s.aszBirthDate);
    // The voter number decides for the whole group; once it is present, zone, section and city are
    // written too, as empty elements if they have no value.
    if (Present(s.aszVoterNumber) && (mask & RECEIPT_VOTER)) {
        WriteReceiptElement(signer, "TIT_ELEI_NUM", V(s.aszVoterNumber));
        WriteReceiptElement(signer, "TIT_ELEI_ZONA", V(s.aszVoterZone));
        WriteReceiptElement(signer, "TIT_ELEI_SECAO", V(s.aszVoterSection));
        WriteReceiptElement(signer, "TIT_ELEI_CIDADE", V(s.aszVoterCity));
    }
    // From here to the validity dates the mask alone decides, so a requested field without a value
    // still appears as an empty element.
    if (mask & RECEIPT_ISSUER) WriteReceiptElement(signer, "ISSUER", V(s.aszIssuer));
    if (mask & RECEIPT_EMAIL) WriteReceiptElement(signer, "EMAIL", V(s.aszEmail));
    if (mask & RECEIPT_SERIAL) WriteReceiptElement(signer, "SERIAL_CERT", V(s.aszSerialNumber));
    if (mask & RECEIPT_VALIDITY) {
        WriteReceiptElement(signer, "CERT_VALIDO_DE", V(s.aszValidFrom));
        WriteReceiptElement(signer, "CERT_VALIDO_ATE", V(s.aszValidTo));
    }
    if (mask & RECEIPT_SIGNING_TIME)
        WriteReceiptElement(signer, "SIGNING_TIME", FormatCompactTime(s.aszSigningTime) + " GMT");
    // Raw is enough here: GetSignedHash produces only hexadecimal digits, blanks and line breaks,
    // or nothing when it fails.
    if (mask & RECEIPT_SIGNATURE) WriteReceiptElementRaw(signer, "SIGNATURE", signedHash);
    if (Present(s.aszIcpType)) WriteReceiptElement(signer, "ICP_TYPE", s.aszIcpType);
    if (Present(s.aszCei) && (mask & RECEIPT_CEI)) WriteReceiptElement(signer, "INSS", s.aszCei);
    // One mask bit opens all three CRL elements, but each is left out when its own value is
    // absent.
    if (mask & RECEIPT_CRL) {
        if (Present(s.aszCrlUrl)) WriteReceiptElement(signer, "CRL_DP", s.aszCrlUrl);
        if (Present(s.aszCrlNextUpdate)) WriteReceiptElement(signer, "CRL_NEXT_UPDATE", s.aszCrlNextUpdate);
        if (Present(s.aszCrlThisUpdate)) WriteReceiptElement(signer, "CRL_EFFECTIVE_DATE", s.aszCrlThisUpdate);
    }

    std::string status;
    WriteReceiptElement(status, "STATUSID", std::to_string(s.iSignatureStatus));
    WriteReceiptElement(status, "STATUSINFO", s.iSignatureStatus < 0 ? V(_ErrorDescription(s.iSignatureStatus)) : "Válido");
    // With a negative signature status the chain, revocation and key usage elements are omitted
    // altogether; a reader of the output must not expect them in every STATUS.
    if (s.iSignatureStatus >= 0) {
        WriteReceiptElement(status, "STATUS_ID_CHAIN", std::to_string(s.iChainStatus));
        WriteReceiptElement(status, "STATUS_ID_REVOCATION", std::to_string(s.iCrlStatus));
        WriteReceiptElement(status, "STATUS_ID_KEYUSAGE", std::to_string(s.iKeyUsageStatus));
        WriteReceiptElement(status, "STATUS_INFO_CHAIN",
                            s.iChainStatus >= 1 ? "Válida" : V(_ErrorDescription(s.iChainStatus)));
        // Three outcomes: negative gives the error's description, exactly 1 gives valid, and any
        // other value, 0 included, reads as not performed.
        WriteReceiptElement(status, "STATUS_INFO_REVOCATION",
                            s.iCrlStatus < 0    ? V(_ErrorDescription(s.iCrlStatus))
                            : s.iCrlStatus == 1 ? std::string_view("Válida")
                                                : std::string_view("Não realizada"));
        WriteReceiptElement(status, "STATUS_INFO_KEYUSAGE",
                            s.iKeyUsageStatus >= 1 ? "Válido" : V(_ErrorDescription(s.iKeyUsageStatus)));
    }

    std::string inner;
    WriteReceiptElementRaw(inner, "SIGNER", signer);
    WriteReceiptElementRaw(inner, "STATUS", status);
    std::string out;
    WriteReceiptElementRaw(out, "SIGN", inner);
    return out;
}

// Fills out with the signature of the signer at index as hexadecimal lines and returns 0, or
// returns a negative-path code with out left empty. The encoded SignerInfo is split into its
// elements without interpreting them, and the first OCTET STRING among them is taken.
int32_t GetSignedHash(HCRYPTMSG message, DWORD index, std::string* out) {
    out->clear();
    try {
        BYTE* encoded = nullptr;
        DWORD encodedLen = 0;
        int32_t r = GetSignerInfo(message, index, &encoded, &encodedLen);
        // Takes ownership before the result is checked, so a buffer handed over along with an
        // error code is freed as well.
        std::unique_ptr<BYTE, decltype(&std::free)> holder(encoded, &std::free);
        // Running out of memory keeps its own code; every other failure to get the SignerInfo is
        // reported as a decoding failure.
        if (r < 0 || !encoded) return r == result::NO_MEMORY ? result::NO_MEMORY : result::OBJECT_DECODE_FAILED;
        CRYPT_SEQUENCE_OF_ANY* seq = nullptr;
        DWORD cb = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_SEQUENCE_OF_ANY, encoded, encodedLen,
                                 CRYPT_DECODE_ALLOC_FLAG, nullptr, &seq, &cb) ||
            !seq)
            return result::OBJECT_DECODE_FAILED;
        // CRYPT_DECODE_ALLOC_FLAG without decode parameters makes the API allocate with
        // LocalAlloc, so LocalFree must release it. The holder has to outlive the loop, which
        // reads the elements through seq.
        std::unique_ptr<CRYPT_SEQUENCE_OF_ANY, decltype(&LocalFree)> seqHolder(seq, &LocalFree);
        // The signature is the SignerInfo's one OCTET STRING element; its
        // content is read through a bounded cursor over that element alone.
        for (DWORD i = 0; i < seq->cValue; ++i) {
            const CRYPT_DER_BLOB& e = seq->rgValue[i];
            // 0x04 is the DER tag of an OCTET STRING. At least two bytes are required so that tag
            // and first length byte can be read.
            if (e.cbData < 2 || e.pbData[0] != 0x04) continue;
            size_t pos = 1;
            size_t len = e.pbData[pos++];
            // Long-form length: the low seven bits say how many length bytes follow, most
            // significant first. For 04 82 01 00 plus 256 bytes, n is 2, len becomes 256 and pos
            // 4, which matches cbData 260 less 4.
            if (len & 0x80) {
                const size_t n = len & 0x7F;
                // Refuses the indefinite form (n of 0), more length bytes than a 32-bit value
                // holds, and length bytes that would run past the element.
                if (n == 0 || n > 4 || pos + n > e.cbData) return result::OBJECT_DECODE_FAILED;
                len = 0;
                for (size_t k = 0; k < n; ++k) len = (len << 8) | e.pbData[pos++];
            }
            // The content must fill the element exactly. The earlier checks keep pos within
            // cbData, so the subtraction cannot wrap, and the reads below stay inside the element.
            if (len != e.cbData - pos) return result::OBJECT_DECODE_FAILED;
            // Sixteen bytes a line, blank-separated.
            std::string text = "\r\n";
            text.reserve(2 + len * 3);
            for (size_t k = 0; k < len; k += 16) {
                // The text already starts with a line break, so the first row adds none; the last
                // row takes only the bytes that remain.
                if (k) text += "\r\n";
                text += platform::HexUpper(e.pbData + pos + k, std::min<size_t>(16, len - k), ' ');
            }
            *out = std::move(text);
            return 0;
        }
        return result::OBJECT_DECODE_FAILED;
    } catch (const std::bad_alloc&) {
        return result::NO_MEMORY;
    } catch (...) {
        LogException("GetSignedHash", result::SIGNED_HASH_FAILED);
        return result::SIGNED_HASH_FAILED;
    }
}

// Renders one signer as lines, starting with a rule. The number is the one shown to the reader and
// counts from 1. Fields hidden by the mask are skipped, while the four status verdicts are always
// written.
std::string PlainSigner(const SignerInfoItem& s, int number, uint32_t mask, const std::string& signedHash) {
    std::string out = kRule;
    Field(out, "Signatário", std::to_string(number));
    if (Present(s.aszCnpj)) {
        out += "ICP-Brasil\r\n";
        Field(out, "Razão Social", V(s.aszCompanyName));
        Field(out, "CNPJ", V(s.aszCnpj));
        Field(out, "Nome do responsável", V(s.aszHolderName));
    } else {
        // The heading depends on the CPF being present, not on the mask, so it shows even when the
        // CPF line itself is hidden.
        if (Present(s.aszCpf)) out += "ICP-Brasil\r\n";
        Field(out, "Nome", V(s.aszHolderName));
    }
    if (Present(s.aszCpf) && (mask & RECEIPT_CPF)) Field(out, "CPF", s.aszCpf);
    if (Present(s.aszRg) && (mask & RECEIPT_RG)) Field(out, "RG", s.aszRg);
    if (Present(s.aszPis) && (mask & RECEIPT_PIS)) Field(out, "PIS", s.aszPis);
    if (Present(s.aszBirthDate) && (mask & RECEIPT_BIRTH_DATE)) Field(out, "Data de nascimento", s.aszBirthDate);
    if ((mask & RECEIPT_VOTER) && Present(s.aszVoterNumber)) {
        out += "Título de Eleitor\r\n";
        Field(out, "  Número", s.aszVoterNumber);
        if (Present(s.aszVoterZone)) Field(out, "  Zona", s.aszVoterZone);
        if (Present(s.aszVoterSection)) Field(out, "  Seção", s.aszVoterSection);
        if (Present(s.aszVoterCity)) Field(out, "  Cidade", s.aszVoterCity);
    }
    if (mask & RECEIPT_ISSUER) Field(out, "Emissor do certificado", V(s.aszIssuer));
    if (mask & RECEIPT_EMAIL) Field(out, "E-mail", V(s.aszEmail));
    if (mask & RECEIPT_SERIAL) Field(out, "Número serial do certificado", V(s.aszSerialNumber));
    if (mask & RECEIPT_VALIDITY)
        Field(out, "Período de vigência do certificado",
              std::string(V(s.aszValidFrom)) + " até " + std::string(V(s.aszValidTo)));

    // An invalid signature adds an error line, and the chain, CRL and key usage verdicts still
    // follow.
    if (s.iSignatureStatus < 0) {
        Verdict(out, "Estado da assinatura", "inválida\r\n");
        Field(out, "Erro", CodeText(s.iSignatureStatus));
    } else {
        Verdict(out, "Estado da assinatura", "válida\r\n");
    }
    Verdict(out, "Estado da cadeia de certificação",
            s.iChainStatus < 0 ? CodeText(s.iChainStatus) + "\r\n" : std::string("válida\r\n"));
    // Zero means the check was not performed and is kept apart from a positive, valid result.
    Verdict(out, "Estado da verificação da LCR",
            s.iCrlStatus < 0    ? CodeText(s.iCrlStatus) + "\r\n"
            : s.iCrlStatus == 0 ? std::string("não realizada\r\n")
                                : std::string("válida\r\n"));
    Verdict(out, "Estado do propósito da chave",
            s.iKeyUsageStatus < 0 ? CodeText(s.iKeyUsageStatus) + "\r\n" : std::string("válido\r\n"));

    if (mask & RECEIPT_SIGNING_TIME)
        Verdict(out, "Hora acordada da assinatura (signingtime)",
                OneLine(FormatCompactTime(s.aszSigningTime)) + " GMT\r\n");
    // The signature block's text is ours and starts its own lines.
    if (mask & RECEIPT_SIGNATURE) out.append("Bloco de assinatura: ").append(signedHash).append("\r\n");
    return out;
}

}  // namespace receipt

namespace {

// Owns the list that _BuildSignerInfoList fills through pointers to both members. A negative count
// is passed on as 0 when freeing. Copying a holder would free the list twice.
struct SignerListHolder {
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    ~SignerListHolder() {
        if (list) _FreeSignerInfoList(list, count > 0 ? count : 0);
    }
};

}  // namespace

// Renders the signers first, then extracts the signed content, then assembles both into one heap
// block. A receipt can be handed out together with a failure code, so the caller has to look at
// the output block and not only at the return value.
MARSIBEL_API int32_t _GeraRecibo(HCRYPTMSG message, uint32_t verifyFlags, uint32_t crlFlags, int32_t reserved,
                                 uint32_t receiptMask, char** outReceipt, DWORD* outLength) {
    if (!outReceipt || !outLength) return result::NULL_POINTER;
    return GuardExport("GeraRecibo", result::RECEIPT_EXCEPTION, [&]() -> int32_t {
        // A mask of 0 stands for the default selection, the low sixteen bits all set.
        const uint32_t mask = receiptMask == 0 ? 0xFFFFu : receiptMask;
        const bool tags = (mask & RECEIPT_TAGS) != 0;
        // This local shares its name with the namespace alias; before a :: the lookup considers
        // only namespaces and types, so result::NO_MEMORY and the like still resolve.
        int32_t result = 0;
        std::string blocks;
        {
            // A list whose builder reported a failure but handed over its
            // records (a signer without its certificate) is rendered; the
            // list is released on every way out.
            SignerListHolder signers;
            _BuildSignerInfoList(message, verifyFlags, crlFlags, reserved, &signers.list, &signers.count);
            try {
                // A null list gives no blocks, and the receipt is then built without signers.
                for (int32_t i = 0; signers.list && i < signers.count; ++i) {
                    const SignerInfoItem& s = signers.list[i];
                    std::string hash;
                    // The return code is not used: on failure hash stays empty and the signer is
                    // rendered with an empty signature block. The position in the list serves as
                    // the signer index in the message, so both must have the same order.
                    if (mask & RECEIPT_SIGNATURE) receipt::GetSignedHash(message, static_cast<DWORD>(i), &hash);
                    blocks += tags ? receipt::TagSigner(s, mask, hash) : receipt::PlainSigner(s, i + 1, mask, hash);
                }
            } catch (...) {
                LogException("GeraRecibo", result::RECEIPT_EXCEPTION);
                // Signers appended before the exception stay in blocks, and the receipt is still
                // assembled from them.
                result = result::RECEIPT_EXCEPTION;
            }
        }

        HeapPtr<BYTE> content;
        DWORD contentLength = 0;
        const int32_t read = _SignedDataExtractContent(message, content.out(), &contentLength);
        // An exception while rendering takes precedence; otherwise the extraction's code becomes
        // the return value of the whole export.
        if (result != result::RECEIPT_EXCEPTION) result = read;
        const std::string_view document =
            read == 1 && content ? std::string_view(reinterpret_cast<const char*>(content.get()), contentLength)
                                      : std::string_view();

        std::string text;
        if (tags) {
            std::string inner;
            // DOC is left out entirely when no content could be read, whereas the plain report
            // below keeps its heading and rules around an empty document.
            if ((mask & RECEIPT_DOCUMENT) && read == 1) receipt::WriteReceiptElement(inner, "DOC", document);
            inner += blocks;
            receipt::WriteReceiptElementRaw(text, "OUTPUT", inner);
        } else {
            if (mask & RECEIPT_DOCUMENT) {
                // The document is copied byte for byte, without OneLine, so it may bring its own
                // line breaks or NUL bytes; outLength tells the true size.
                text.append("Documento\r\n").append(receipt::kRule).append(document).append("\r\n");
                text.append(receipt::kRule).append("\r\n");
            }
            text.append("Signatários do documento:\r\n").append(blocks);
        }

        // The length is returned as a DWORD, so a larger text would be truncated in the cast
        // below.
        if (text.size() > 0xFFFFFFFEu) return result::NO_MEMORY;
        // The outputs are assigned only after this allocation succeeds; on the earlier returns the
        // caller's variables keep their old values.
        char* block = HeapText(text);
        if (!block) return result::NO_MEMORY;
        *outReceipt = block;
        *outLength = static_cast<DWORD>(text.size());
        return result;
    });
}

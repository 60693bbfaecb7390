// The receipt's tag-structured text: the element writers and the block of
// one signer with its status.
#include "ReceiptParts.h"
#include "ReceiptRender.h"

#include <string>

#include "marsibel/ErrorTexts.h"
#include "marsibel/Receipt.h"
#include "TextHelpers.h"

namespace receipt {

// The value goes in untouched, so whatever it holds must already be escaped or be free of markup
// characters.
void WriteReceiptElementRaw(std::string& out, std::string_view tag, std::string_view value) {
    out.append("<").append(tag).append(">").append(value).append("</").append(tag).append(">");
}

void WriteReceiptElement(std::string& out, std::string_view tag, std::string_view value) {
    out.append("<").append(tag).append(">");
    // Each input character is looked at once and the output is never read again, so the & of an
    // entity just written is not escaped a second time. "A&<" becomes "A&amp;&lt;", while an input
    // that already reads "&lt;" becomes "&amp;lt;".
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

// Signer data and verdicts are collected in two separate strings and nested at the end as SIGN
// holding SIGNER and then STATUS.
std::string TagSigner(const SignerInfoItem& s, uint32_t mask, const std::string& signedHash) {
    std::string signer;
    if (Present(s.aszCnpj)) {
        WriteReceiptElement(signer, "RAZAO_SOCIAL", V(s.aszCompanyName));
        WriteReceiptElement(signer, "CNPJ", V(s.aszCnpj));
    }
    // Written for persons and companies alike, and as an empty element when the name is null.
    WriteReceiptElement(signer, "NOME", V(s.aszHolderName));
    // Present guards the bare pointer, which becomes a string_view and must not be null; an absent
    // value leaves no element at all.
    if (Present(s.aszCpf) && (mask & RECEIPT_CPF)) WriteReceiptElement(signer, "CPF", s.aszCpf);
    if (Present(s.aszRg) && (mask & RECEIPT_RG)) WriteReceiptElement(signer, "RG", s.aszRg);
    if (Present(s.aszPis) && (mask & RECEIPT_PIS)) WriteReceiptElement(signer, "PIS", s.aszPis);
    if (Present(s.aszBirthDate) && (mask & RECEIPT_BIRTH_DATE)) WriteReceiptElement(signer, "DATA_NASC", s.aszBirthDate);
    // The number decides for the whole group: once it is there, zone, section and city are written
    // too, empty if they are missing. The plain report leaves out the missing ones.
    if (Present(s.aszVoterNumber) && (mask & RECEIPT_VOTER)) {
        WriteReceiptElement(signer, "TIT_ELEI_NUM", V(s.aszVoterNumber));
        WriteReceiptElement(signer, "TIT_ELEI_ZONA", V(s.aszVoterZone));
        WriteReceiptElement(signer, "TIT_ELEI_SECAO", V(s.aszVoterSection));
        WriteReceiptElement(signer, "TIT_ELEI_CIDADE", V(s.aszVoterCity));
    }
    // Elements chosen by the mask alone appear even when empty, so a reader who asked for them
    // finds the tag.
    if (mask & RECEIPT_ISSUER) WriteReceiptElement(signer, "ISSUER", V(s.aszIssuer));
    if (mask & RECEIPT_EMAIL) WriteReceiptElement(signer, "EMAIL", V(s.aszEmail));
    if (mask & RECEIPT_SERIAL) WriteReceiptElement(signer, "SERIAL_CERT", V(s.aszSerialNumber));
    if (mask & RECEIPT_VALIDITY) {
        WriteReceiptElement(signer, "CERT_VALIDO_DE", V(s.aszValidFrom));
        WriteReceiptElement(signer, "CERT_VALIDO_ATE", V(s.aszValidTo));
    }
    if (mask & RECEIPT_SIGNING_TIME)
        WriteReceiptElement(signer, "SIGNING_TIME", FormatCompactTime(s.aszSigningTime) + " GMT");
    // Raw is enough: GetSignedHash yields only hexadecimal digits, blanks and CR LF, or nothing.
    if (mask & RECEIPT_SIGNATURE) WriteReceiptElementRaw(signer, "SIGNATURE", signedHash);
    // This one has no mask bit; it depends on the value alone.
    if (Present(s.aszIcpType)) WriteReceiptElement(signer, "ICP_TYPE", s.aszIcpType);
    if (Present(s.aszCei) && (mask & RECEIPT_CEI)) WriteReceiptElement(signer, "INSS", s.aszCei);
    if (mask & RECEIPT_CRL) {
        if (Present(s.aszCrlUrl)) WriteReceiptElement(signer, "CRL_DP", s.aszCrlUrl);
        if (Present(s.aszCrlNextUpdate)) WriteReceiptElement(signer, "CRL_NEXT_UPDATE", s.aszCrlNextUpdate);
        if (Present(s.aszCrlThisUpdate)) WriteReceiptElement(signer, "CRL_EFFECTIVE_DATE", s.aszCrlThisUpdate);
    }

    std::string status;
    WriteReceiptElement(status, "STATUSID", std::to_string(s.iSignatureStatus));
    WriteReceiptElement(status, "STATUSINFO", s.iSignatureStatus < 0 ? V(_ErrorDescription(s.iSignatureStatus)) : "Válido");
    // With a failed signature the chain, revocation and key usage elements are left out entirely,
    // so a reader must not expect them when STATUSID is negative.
    if (s.iSignatureStatus >= 0) {
        WriteReceiptElement(status, "STATUS_ID_CHAIN", std::to_string(s.iChainStatus));
        WriteReceiptElement(status, "STATUS_ID_REVOCATION", std::to_string(s.iCrlStatus));
        WriteReceiptElement(status, "STATUS_ID_KEYUSAGE", std::to_string(s.iKeyUsageStatus));
        // Here 0 is not Válida: it takes the text of its code, as the negative values do.
        WriteReceiptElement(status, "STATUS_INFO_CHAIN",
                            s.iChainStatus >= 1 ? "Válida" : V(_ErrorDescription(s.iChainStatus)));
        // Only exactly 1 reads Válida; 0 and values above 1 read Não realizada.
        WriteReceiptElement(status, "STATUS_INFO_REVOCATION",
                            s.iCrlStatus < 0    ? V(_ErrorDescription(s.iCrlStatus))
                            : s.iCrlStatus == 1 ? std::string_view("Válida")
                                                : std::string_view("Não realizada"));
        WriteReceiptElement(status, "STATUS_INFO_KEYUSAGE",
                            s.iKeyUsageStatus >= 1 ? "Válido" : V(_ErrorDescription(s.iKeyUsageStatus)));
    }

    std::string inner;
    // The parts hold finished elements with escaped values. The escaping writer would turn their
    // own tags into text, so the nesting uses the raw one.
    WriteReceiptElementRaw(inner, "SIGNER", signer);
    WriteReceiptElementRaw(inner, "STATUS", status);
    std::string out;
    WriteReceiptElementRaw(out, "SIGN", inner);
    return out;
}

}  // namespace receipt

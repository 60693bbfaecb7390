// The receipt's plain report of one signer: its fields one to a line and the
// verdicts in words.
#include "ReceiptParts.h"
#include "ReceiptRender.h"

#include <string>

#include "marsibel/ErrorTexts.h"
#include "marsibel/Receipt.h"
#include "TextHelpers.h"

namespace receipt {

namespace {

// A value of the plain report on one line: control characters (a name with
// CR LF in it) become blanks, so no value can add lines of its own.
std::string OneLine(std::string_view value) {
    // The view is copied because the loop below overwrites characters in place and the caller's
    // text must stay as it is.
    std::string s(value);
    // The cast to unsigned char matters: where char is signed, the bytes of an accented letter are
    // negative and would pass the test for < 0x20. Each control character becomes one blank, so
    // "A\r\nB" gives "A", two blanks, "B".
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return s;
}

void Field(std::string& out, std::string_view label, std::string_view value) {
    // Only the value is cleaned; labels go in as they are, so they have to be literals of our own.
    out.append(label).append(": ").append(OneLine(value)).append("\r\n");
}

// A label whose value already ends its line.
void Verdict(std::string& out, std::string_view label, const std::string& valueWithCrlf) {
    // Nothing is cleaned or added here: the caller passes foreign text through OneLine or CodeText
    // first and brings the CR LF itself.
    out.append(label).append(": ").append(valueWithCrlf);
}

// V turns a null description into an empty text, so a code without one leaves the label with
// nothing after it.
std::string CodeText(int32_t code) { return OneLine(V(_ErrorDescription(code))); }

}  // namespace

std::string PlainSigner(const SignerInfoItem& s, int number, uint32_t mask, const std::string& signedHash) {
    std::string out = kRule;
    Field(out, "Signatário", std::to_string(number));
    // A company number decides the layout: with it the holder is shown as the person responsible,
    // without it under a plain name label.
    if (Present(s.aszCnpj)) {
        out += "ICP-Brasil\r\n";
        Field(out, "Razão Social", V(s.aszCompanyName));
        Field(out, "CNPJ", V(s.aszCnpj));
        Field(out, "Nome do responsável", V(s.aszHolderName));
    } else {
        // The heading depends on the CPF being there, not on the mask, so it stays even when
        // RECEIPT_CPF is off and the number itself is left out.
        if (Present(s.aszCpf)) out += "ICP-Brasil\r\n";
        Field(out, "Nome", V(s.aszHolderName));
    }
    // Present comes before the bare pointer is used as a string_view, which must not be built from
    // null. The optional fields down to the voter's city rely on the same guard.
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
    // From here on the mask alone decides: a requested field that is null or empty still gets its
    // label, with an empty value.
    if (mask & RECEIPT_ISSUER) Field(out, "Emissor do certificado", V(s.aszIssuer));
    if (mask & RECEIPT_EMAIL) Field(out, "E-mail", V(s.aszEmail));
    if (mask & RECEIPT_SERIAL) Field(out, "Número serial do certificado", V(s.aszSerialNumber));
    if (mask & RECEIPT_VALIDITY)
        Field(out, "Período de vigência do certificado",
              std::string(V(s.aszValidFrom)) + " até " + std::string(V(s.aszValidTo)));

    // Negative means failure; 0 and above count as valid.
    if (s.iSignatureStatus < 0) {
        Verdict(out, "Estado da assinatura", "inválida\r\n");
        Field(out, "Erro", CodeText(s.iSignatureStatus));
    } else {
        Verdict(out, "Estado da assinatura", "válida\r\n");
    }
    Verdict(out, "Estado da cadeia de certificação",
            s.iChainStatus < 0 ? CodeText(s.iChainStatus) + "\r\n" : std::string("válida\r\n"));
    // Three outcomes: a negative code gives its text, 0 means the check was not made, anything
    // above 0 is valid.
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

// The holder's ICP-Brasil fields and the certificate's texts, shared by the
// certificate lists and the signer lists: one extraction for both records.
#pragma once

#include <cstdlib>
#include <string>

#include "CertTexts.h"
#include "TextHelpers.h"
#include "platform/wincrypt.h"

struct HolderFields {
    std::string holderName;
    std::string companyName;
    std::string cnpj;
    std::string cpf;
    std::string rg;
    std::string pis;
    std::string birthDate;
    std::string voterNumber;
    std::string voterCity;
    std::string voterZone;
    std::string voterSection;
    std::string cei;
};

// The value of the subject alternative name's other name with the given
// type-id, as text (the last matching entry wins); empty when absent.
// Decoded with the structure codec; a malformed extension gives empty.
std::string SubjectAltNameValue(PCCERT_CONTEXT cert, const char* oid);

// Fills the holder fields: a company certificate (CNPJ present and the
// responsible person's data of at least 50 characters) takes the holder name
// from 2.16.76.1.3.2, the CEI from .7 and the personal data from .4; a
// person certificate the display name, the CEI from .6, the personal data
// from .1 and the voter registration from .5. Cuts never run past a value.
HolderFields ExtractHolderFields(PCCERT_CONTEXT cert);

// A record's text field: the text as a block of the C heap (HeapText), null
// for an empty text. Throws std::bad_alloc without memory, so that a record
// is never left with a field silently missing.
char* FieldText(const std::string& text);

// Sets a list record's holder fields (the certificate list's and the signer
// list's records name them alike) from the certificate.
template <typename Record>
void SetHolderFields(Record& r, PCCERT_CONTEXT cert) {
    HolderFields f = ExtractHolderFields(cert);
    r.aszHolderName = FieldText(f.holderName);
    r.aszCompanyName = FieldText(f.companyName);
    r.aszCnpj = FieldText(f.cnpj);
    r.aszCpf = FieldText(f.cpf);
    r.aszRg = FieldText(f.rg);
    r.aszPis = FieldText(f.pis);
    r.aszBirthDate = FieldText(f.birthDate);
    r.aszVoterNumber = FieldText(f.voterNumber);
    r.aszVoterCity = FieldText(f.voterCity);
    r.aszVoterZone = FieldText(f.voterZone);
    r.aszVoterSection = FieldText(f.voterSection);
    r.aszCei = FieldText(f.cei);
}

// Takes a heap text handed out by a helper (or null) as a record's field
// value: an empty text is freed and the field left null.
inline void TakeText(char*& field, char* text) {
    free(field);
    if (text && !*text) {
        free(text);
        text = nullptr;
    }
    field = text;
}

// The certificate's texts into a record's fields: ICP-Brasil type, serial
// number, public key and validity. Each list writes the validity in its own
// form (`timeText`).
template <typename Record>
void SetCertificateTexts(Record& r, PCCERT_CONTEXT cert, int32_t (*timeText)(FILETIME, char**, DWORD*)) {
    const CERT_INFO* info = cert->pCertInfo;
    char* text = nullptr;
    DWORD len = 0;
    if (VerifyICPType(cert, &text) == 1) TakeText(r.aszIcpType, text);
    else free(text);
    text = nullptr;
    if (GetSerialNumber(info->SerialNumber.cbData, info->SerialNumber.pbData, &text, &len) == 1)
        TakeText(r.aszSerialNumber, text);
    text = nullptr;
    if (GetPubKey(info->SubjectPublicKeyInfo.PublicKey.cbData, info->SubjectPublicKeyInfo.PublicKey.pbData, &text,
                  &len) == 1)
        TakeText(r.aszPublicKey, text);
    text = nullptr;
    if (timeText(info->NotAfter, &text, &len) == 1) TakeText(r.aszValidTo, text);
    text = nullptr;
    if (timeText(info->NotBefore, &text, &len) == 1) TakeText(r.aszValidFrom, text);
}

/*
 * Names the signer of a CMS record either by issuer and serial number or by a key identifier, and
 * converts that name to and from DER. The fields are filled from a certificate context or by
 * decoding. A successful decode also keeps the input bytes in original_, and encoding returns
 * those bytes before it looks at any field. Changing a field after a decode therefore does not
 * alter the output until Clear has emptied original_.
 */
#include "cms/records/SignerIdentifier.h"

#include "cms/records/CmsDer.h"
#include "utils/ResultCodes.h"

using namespace CmsDer;

void SignerIdentifier::Clear() {
    choice = kIssuerAndSerialNumber;
    issuer.Clear();
    serialNumber.Clear();
    keyIdentifier.Clear();
    original_.Clear();
    sequenceKeyId_ = false;
}

void SignerIdentifier::SetIssuerAndSerialNumber(StatusHolder* status, PCCERT_CONTEXT certificate) {
    static const char* kWhere = "SignerIdentifier::SetIssuerAndSerialNumber";
    // Clearing first drops any decoded bytes, which EncodeBuffer would otherwise write instead of
    // the new name. A refused certificate thus leaves the identifier empty.
    Clear();
    if (!certificate || !certificate->pCertInfo || !certificate->pCertInfo->Issuer.cbData ||
        !certificate->pCertInfo->SerialNumber.cbData)
        return Fail(status, __LINE__, kWhere);
    const CERT_INFO* info = certificate->pCertInfo;
    der::Reader rdns;
    size_t count = 0;
    // The issuer has to open as a SEQUENCE because EncodeBuffer appends it as it is, without
    // wrapping it.
    if (!Open(info->Issuer.pbData, info->Issuer.cbData, der::kSequence, rdns, count)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    issuer.Set(info->Issuer.cbData, info->Issuer.pbData);
    // The bytes keep the order CERT_INFO uses, least significant first: serial 0x1234 is held as
    // 34 12.
    serialNumber.value.Set(info->SerialNumber.cbData, info->SerialNumber.pbData);
    Ok(status, __LINE__, kWhere);
}

void SignerIdentifier::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "SignerIdentifier::EncodeBuffer";
    if (!original_.IsEmpty()) {
        Output(status, original_, buffer, length, kWhere);
        return;
    }
    if (choice == kIssuerAndSerialNumber) {
        if (serialNumber.value.IsEmpty() || issuer.IsEmpty()) return Fail(status, __LINE__, kWhere, "Serial");
        StatusHolder inner;
        Utils::ByteArray serial;
        serialNumber.Encode(&inner, serial);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // The issuer is already a whole element, so only the outer header is added: a 40-byte
        // issuer and the serial 02 02 12 34 make 44 bytes of contents under the header 30 2C.
        Bytes contents;
        Append(contents, issuer);
        Append(contents, serial);
        Output(status, Element(der::kSequence, contents), buffer, length, kWhere);
        return;
    }
    if (keyIdentifier.IsEmpty()) return Fail(status, __LINE__, kWhere, "KeyId");
    // The implicit tag replaces that of the OCTET STRING, so a 20-byte identifier is written as 80
    // 14 and its bytes.
    Bytes id;
    Append(id, keyIdentifier);
    Output(status, Element(0x80, id), buffer, length, kWhere);
}

void SignerIdentifier::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "SignerIdentifier::DecodeBuffer";
    Clear();
    if (data && length && data[0] == 0x80) {
        // subjectKeyIdentifier [0] IMPLICIT OCTET STRING.
        der::Reader r(data, length);
        der::Reader::Element e;
        if (!r.Next(e) || !r.empty() || e.tag != 0x80) {
            StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
            return;
        }
        choice = kSubjectKeyIdentifier;
        // Only the value is kept: for 80 14 and 20 bytes, 22 less the 2 of the header gives 20.
        keyIdentifier.Set((uint32_t)(e.wholeSize - e.headerSize), e.whole + e.headerSize);
        original_.Set(length, data);
        return Ok(status, __LINE__, kWhere);
    }
    der::Reader r;
    size_t count = 0;
    if (!Open(data, length, der::kSequence, r, count)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    // Two elements are an issuer and a serial number, while a single one is taken as a key
    // identifier.
    if (count > 2 || count == 0) return Fail(status, __LINE__, kWhere, "Elementos");
    // Open checked every element, so the reads succeed.
    der::Reader::Element first, serial;
    r.Next(first);
    if (r.Next(serial)) {
        der::Reader rdns;
        if (!Open(first, der::kSequence, rdns, count) || serial.tag != der::kInteger) {
            StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
            return;
        }
        StatusHolder inner;
        serialNumber.Decode(&inner, serial.whole, (DWORD)serial.wholeSize);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        choice = kIssuerAndSerialNumber;
        issuer = Copy(first);
    } else {
        choice = kSubjectKeyIdentifier;
        sequenceKeyId_ = true;
        // Here the identifier keeps its own tag and length, unlike the [0] form above;
        // sequenceKeyId_ marks the difference.
        keyIdentifier = Copy(first);
    }
    // Set only on success, so after a failed decode EncodeBuffer finds neither bytes nor issuer
    // and fails.
    original_.Set(length, data);
    Ok(status, __LINE__, kWhere);
}

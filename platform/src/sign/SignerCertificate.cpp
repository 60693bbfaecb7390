// The parts of a signing certificate that a signer description needs: its
// issuer and serial as elements, and the shape of its public key.
#include "sign/SignerEncoder.h"

#include <openssl/x509.h>

#include <algorithm>

#include "core/OpenSsl.h"
#include "platform/der.h"

namespace platform::sign {

bool ParseCertificate(const uint8_t* p, size_t len, CertParts& out) {
    der::Reader top(p, len);
    der::Reader cert, tbs;
    if (!top.Read(der::kSequence, cert) || !top.empty()) return false;
    if (!cert.Read(der::kSequence, tbs)) return false;
    der::Reader::Element e;
    if (tbs.NextIs(der::ContextTag(0, true)) && !tbs.Next(e)) return false;  // version
    der::Reader::Element serial, sigAlg, issuer, validity, subject, spki;
    if (!tbs.ReadElement(der::kInteger, serial) || !tbs.ReadElement(der::kSequence, sigAlg) ||
        !tbs.ReadElement(der::kSequence, issuer) || !tbs.ReadElement(der::kSequence, validity) ||
        !tbs.ReadElement(der::kSequence, subject) || !tbs.ReadElement(der::kSequence, spki))
        return false;
    out.issuer = issuer.bytes();
    out.serial = serial.bytes();
    out.spki = spki.bytes();
    return true;
}

bool IssuerSerialFromCertInfo(const CERT_INFO* info, Bytes& issuer, Bytes& serial) {
    if (!info || !info->Issuer.pbData || !info->Issuer.cbData || !info->SerialNumber.pbData ||
        !info->SerialNumber.cbData)
        return false;
    der::Reader r(info->Issuer.pbData, info->Issuer.cbData);
    der::Reader::Element e;
    if (!r.ReadElement(der::kSequence, e) || !r.empty()) return false;
    issuer = e.bytes();
    // The platform keeps serial numbers least significant byte first; the
    // INTEGER holds them most significant first, positive.
    Bytes be(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
    std::reverse(be.begin(), be.end());
    if (be[0] & 0x80) be.insert(be.begin(), 0);
    serial = Element(der::kInteger, be);
    return true;
}

bool PublicKeyShape(const Bytes& spki, int& keyType, size_t& signatureSize) {
    platform::ossl::PkeyPtr k = platform::ossl::ParsePublicKey(spki.data(), spki.size());
    if (!k) return false;
    keyType = EVP_PKEY_get_base_id(k.get());
    signatureSize = (size_t)EVP_PKEY_get_size(k.get());
    return keyType == EVP_PKEY_RSA || keyType == EVP_PKEY_EC;
}

}  // namespace platform::sign

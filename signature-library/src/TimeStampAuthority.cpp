// The revocation of the authority that stamped a signer's time: when a list
// build checks revocation, the chain of the token's signer is checked against
// its lists as the signer's own chain is, and an authority revoked before the
// token's genTime, or whose list proves nothing current, gives no trusted
// time.
#include "TimeStampAuthority.h"

#include <string>
#include <vector>

#include "CertTexts.h"
#include "Holders.h"
#include "MessageSigners.h"
#include "RevocationChain.h"
#include "SignerListBuild.h"
#include "TrustedTime.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/cert.h"
#include "platform/codec.h"
#include "platform/codectypes.h"
#include "platform/message.h"
#include "platform/store.h"
#include "platform/winbase.h"

namespace marsibel::signerlist {

namespace {

// The token opened as a signed message of its own; null when it does not
// open.
HCRYPTMSG OpenToken(const std::vector<BYTE>& token) {
    if (token.empty()) return nullptr;
    MsgHolder m(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!m || !CryptMsgUpdate(m.get(), token.data(), (DWORD)token.size(), TRUE)) return nullptr;
    return m.release();
}

void AddAll(HCERTSTORE to, HCERTSTORE from) {
    if (!from) return;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(from, c)) != nullptr)
        CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
}

// Whether the certificate's entry in the list gives a compromise as its
// reason (keyCompromise, cACompromise, aACompromise): then nothing its key
// signed can be trusted, before its revocation date either (RFC 3161,
// section 4). No reason, or another one, keeps what it signed before that
// date.
bool RevokedForCompromise(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl) {
    PCRL_ENTRY entry = nullptr;
    if (!CertFindCertificateInCRL(cert, crl, 0, nullptr, &entry) || !entry) return false;
    PCERT_EXTENSION reason = CertFindExtension(szOID_CRL_REASON_CODE, entry->cExtension, entry->rgExtension);
    int code = 0;
    DWORD size = sizeof code;
    if (!reason || !CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_REASON_CODE, reason->Value.pbData,
                                      reason->Value.cbData, 0, &code, &size))
        return false;
    return code == CRL_REASON_KEY_COMPROMISE || code == CRL_REASON_CA_COMPROMISE || code == CRL_REASON_AA_COMPROMISE;
}

// "da autoridade de carimbo do tempo X" for the token's signer, "da autoridade
// certificadora Y da cadeia do carimbo do tempo" for a CA above it.
std::string WhoseCertificate(const RevocationChain& chain, DWORD i) {
    return i == 0 ? "da autoridade de carimbo do tempo " + DisplayName(chain.At(0))
                  : "da autoridade certificadora " + DisplayName(chain.At(i)) + " da cadeia do carimbo do tempo";
}

}  // namespace

void CheckTimeStampAuthority(const BuildContext& b, DWORD index, SignerTimes& times, StatusText& status) {
    if ((b.crlFlags & CRL_FLAG_SKIP) || !times.hasToken) return;
    // The authority's certificate and its CAs may come with the token or
    // with the message.
    std::vector<BYTE> token;
    MsgHolder tokenMessage(ReadTimeStampToken(b.message, index, &token) ? OpenToken(token) : nullptr);
    StoreHolder tokenStore(tokenMessage ? CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                        0, 0, tokenMessage.get())
                                        : nullptr);
    StoreHolder certificates(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (certificates) {
        AddAll(certificates.get(), tokenStore.get());
        AddAll(certificates.get(), b.messageStore);
    }
    CertHolder authority;
    if (!tokenMessage || !certificates || FindSignerCert(tokenMessage.get(), 0, certificates.get(), authority.out()) < 0 ||
        !authority) {
        times.RefuseToken("o certificado da autoridade de carimbo do tempo não foi encontrado");
        return;
    }
    RevocationChain chain;
    BuildRevocationChain(authority.get(), certificates.get(), chain);
    if (!chain.trusted) {
        // Its distribution points would be the file author's choice.
        times.RefuseToken("a cadeia da autoridade de carimbo do tempo não é confiável");
        return;
    }
    const bool fatal = (b.crlFlags & CRL_FLAG_FATAL) != 0;
    for (DWORD i = 0; i + 1 < chain.Length(); ++i) {
        IssuerListCheck c;
        CheckAgainstIssuerList(*b.fetches, chain.At(i), chain.At(i + 1), times.now, c);
        const std::string list = "a LCR emitida por " + DisplayName(chain.At(i + 1));
        if (!c.Had()) {
            // As for the signer's authorities: said, and a failure with
            // CRL_FLAG_FATAL.
            status.Add("Revogação do certificado " + WhoseCertificate(chain, i) + " não verificada: " + list + " " +
                       c.Unavailable());
            if (!fatal) continue;
            times.RefuseToken(list + " " + c.Unavailable());
            return;
        }
        if (c.verdict == result::REVOKED) {
            const std::string revoked = "o certificado " + WhoseCertificate(chain, i) + " foi revogado em " +
                                        DateText(c.revokedAt);
            if (CompareFileTime(&c.revokedAt, &times.stamped) < 0) {
                times.RefuseToken(revoked + ", antes da data do carimbo");
                return;
            }
            if (RevokedForCompromise(chain.At(i), c.list.get())) {
                times.RefuseToken(revoked + " por comprometimento da chave");
                return;
            }
            // Revoked after it stamped, its key not compromised: the time
            // stands, if the list saying so is current (one that is not may
            // have been followed by a list with an earlier date or a reason).
        } else if (c.verdict < 0) {
            times.RefuseToken(_ErrorDescription(c.verdict));
            return;
        }
        if (c.currency != 0) {
            const PCRL_INFO info = c.list.get()->pCrlInfo;
            times.RefuseToken(c.currency < 0 ? list + " tem data de emissão futura (" + DateText(info->ThisUpdate) + ")"
                                             : list + " está vencida desde " + DateText(info->NextUpdate));
            return;
        }
    }
}

}  // namespace marsibel::signerlist

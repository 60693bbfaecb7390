// CMS (PKCS #7) messages: a signed-data model behind HCRYPTMSG.
//
// A message opened for decoding keeps its original encoding. Existing
// signers, certificates and CRLs keep their bytes and their order; new ones
// are appended; SET OFs are never re-sorted. A control that fails leaves the
// message unchanged. Signers are verified by index. Handles are shared and
// reference-counted (CryptMsgDuplicate / CryptMsgClose).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wincrypt.h"

// Message types (CMSG_TYPE_PARAM).
#define CMSG_DATA 1
#define CMSG_SIGNED 2
#define CMSG_ENVELOPED 3
#define CMSG_SIGNED_AND_ENVELOPED 4
#define CMSG_HASHED 5
#define CMSG_ENCRYPTED 6

// Open flags.
#define CMSG_BARE_CONTENT_FLAG 0x00000001
#define CMSG_LENGTH_ONLY_FLAG 0x00000002
#define CMSG_DETACHED_FLAG 0x00000004
#define CMSG_AUTHENTICATED_ATTRIBUTES_FLAG 0x00000008
#define CMSG_CRYPT_RELEASE_CONTEXT_FLAG 0x00008000

// Parameters of CryptMsgGetParam.
#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_BARE_CONTENT_PARAM 3
#define CMSG_INNER_CONTENT_TYPE_PARAM 4
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6
#define CMSG_SIGNER_CERT_INFO_PARAM 7
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 8
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM 10
#define CMSG_CERT_COUNT_PARAM 11
#define CMSG_CERT_PARAM 12
#define CMSG_CRL_COUNT_PARAM 13
#define CMSG_CRL_PARAM 14
#define CMSG_RECIPIENT_COUNT_PARAM 17
#define CMSG_RECIPIENT_INFO_PARAM 19
#define CMSG_COMPUTED_HASH_PARAM 22
#define CMSG_ENCRYPTED_DIGEST 27
#define CMSG_ENCODED_SIGNER 28
#define CMSG_ENCODED_MESSAGE 29
#define CMSG_VERSION_PARAM 30
#define CMSG_SIGNER_CERT_ID_PARAM 38
#define CMSG_CMS_SIGNER_INFO_PARAM 39

// Controls of CryptMsgControl.
#define CMSG_CTRL_VERIFY_SIGNATURE 1
#define CMSG_CTRL_ADD_SIGNER 6
#define CMSG_CTRL_DEL_SIGNER 7
#define CMSG_CTRL_ADD_CERT 10
#define CMSG_CTRL_DEL_CERT 11
#define CMSG_CTRL_ADD_CRL 12
#define CMSG_CTRL_DEL_CRL 13
#define CMSG_CTRL_VERIFY_SIGNATURE_EX 19

// Kinds of signer given to CMSG_CTRL_VERIFY_SIGNATURE_EX.
#define CMSG_VERIFY_SIGNER_PUBKEY 1  // pvSigner: PCERT_PUBLIC_KEY_INFO
#define CMSG_VERIFY_SIGNER_CERT 2    // pvSigner: PCCERT_CONTEXT
#define CMSG_VERIFY_SIGNER_CHAIN 3   // not supported
#define CMSG_VERIFY_SIGNER_NULL 4    // not supported

struct CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA {
    DWORD cbSize;
    HCRYPTPROV_LEGACY hCryptProv;
    DWORD dwSignerIndex;
    DWORD dwSignerType;
    void* pvSigner;
};
using PCMSG_CTRL_VERIFY_SIGNATURE_EX_PARA = CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*;

// The only streaming form the layer knows is "none"; a non-null stream
// description is refused with ERROR_NOT_SUPPORTED.
struct CMSG_STREAM_INFO;
using PCMSG_STREAM_INFO = CMSG_STREAM_INFO*;

// The message store (CERT_STORE_PROV_MSG of certstore.h, pvPara the
// HCRYPTMSG) is a live view of the message's certificates and CRLs.

PLATFORM_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                            HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo,
                                            PCMSG_STREAM_INFO pStreamInfo);
PLATFORM_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
PLATFORM_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                   DWORD* pcbData);
PLATFORM_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara);
PLATFORM_API HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG hCryptMsg);
PLATFORM_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);

// Whether a decoded signed message has a content to sign or verify: its own
// (eContent present, possibly empty) or, opened with CMSG_DETACHED_FLAG, the
// content its caller gave. A detached signature opened as a message has none.
PLATFORM_API BOOL PlatformMsgHasContent(HCRYPTMSG hCryptMsg, BOOL* pfHasContent);

// For a message being given in parts (not yet decoded): the next cbContent
// bytes given to CryptMsgUpdate are a content whose digest under
// pszDigestOid is pbDigest, computed by the caller over the very bytes it
// then gives. When the message decodes with exactly those bytes as its
// signed content, a check of its signers takes that digest as computed
// instead of hashing the content again; otherwise it is dropped. FALSE (and
// nothing noted) for a decoded message, an algorithm that is not a digest,
// or a digest not of its algorithm's length.
PLATFORM_API BOOL PlatformMsgNoteContentDigest(HCRYPTMSG hCryptMsg, LPCSTR pszDigestOid, const BYTE* pbDigest,
                                               DWORD cbDigest, DWORD cbContent);

// Gives hTo the content digests that hFrom has already computed and hTo has
// not, when the two decoded messages' signed contents are the same bytes
// (compared here); TRUE whether or not any was given.
PLATFORM_API BOOL PlatformMsgShareContentDigests(HCRYPTMSG hFrom, HCRYPTMSG hTo);

// The certificate of hCertStore that is the signer's at dwSignerIndex: of
// the certificates its identifier (issuer and serial number, or subject key
// identifier) names, the one whose key made the signature, else the first
// (a signature without signed attributes is tried over the message's
// content, so over a detached message only once its content is given).
// Null and CRYPT_E_NOT_FOUND when none is named. The caller frees the
// context.
PLATFORM_API PCCERT_CONTEXT PlatformMsgGetSignerCertificate(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                                            HCERTSTORE hCertStore);

// Closes the handle and gives the message's encoding as a new block of the
// run-time heap, which the caller frees with free(). When this was the
// message's last handle and nothing else holds it, and its bytes are its
// encoding, the block is the message's own bytes, handed over instead of
// copied. The handle is closed whatever the result; FALSE (and *ppbEncoded
// untouched) when the message is not decoded or its encoding cannot be had.
PLATFORM_API BOOL PlatformMsgCloseTakingEncoded(HCRYPTMSG hCryptMsg, BYTE** ppbEncoded, DWORD* pcbEncoded);

// Verification of a detached signature in one call: the message is decoded,
// the content parts are its detached content, and the signer at
// dwSignerIndex is verified against its certificate, which
// pfnGetSignerCertificate gives (with the message's own store) or, without
// that callback, the message's certificates hold. *ppSignerCert (when
// given) receives that certificate, the caller's to free.
using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* pvGetArg, DWORD dwCertEncodingType,
                                                            PCERT_INFO pSignerId, HCERTSTORE hMsgCertStore);
struct CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
};
using PCRYPT_VERIFY_MESSAGE_PARA = CRYPT_VERIFY_MESSAGE_PARA*;

PLATFORM_API BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                                      const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                                      DWORD rgcbToBeSigned[], PCCERT_CONTEXT* ppSignerCert);

#ifdef __cplusplus
#include <vector>

// Inside the layer: what the message store provider and the signing code
// build on (exported for the layer's own tests; not part of the C interface).
namespace platform::msg {

// True when the handle is a live message of this layer.
PLATFORM_EXPORT bool IsMessage(HCRYPTMSG h);

// The message's certificates and CRLs, each as its encoded element, in the
// message's order (a live view: the current state of the message).
PLATFORM_EXPORT bool Certificates(HCRYPTMSG h, std::vector<std::vector<uint8_t>>& out);
PLATFORM_EXPORT bool Crls(HCRYPTMSG h, std::vector<std::vector<uint8_t>>& out);

// Appends an encoded certificate or CRL (as CMSG_CTRL_ADD_CERT/ADD_CRL), or
// removes the first element whose bytes are equal. False with the last error
// set on failure; the message is then unchanged.
PLATFORM_EXPORT bool AddCertificate(HCRYPTMSG h, const uint8_t* p, size_t n);
PLATFORM_EXPORT bool AddCrl(HCRYPTMSG h, const uint8_t* p, size_t n);
PLATFORM_EXPORT bool RemoveCertificate(HCRYPTMSG h, const uint8_t* p, size_t n);
PLATFORM_EXPORT bool RemoveCrl(HCRYPTMSG h, const uint8_t* p, size_t n);

// Appends an encoded SignerInfo and, when the message's digestAlgorithms do
// not yet hold an equal AlgorithmIdentifier, appends that one too. Both are
// checked to decode first; on failure the message is unchanged.
PLATFORM_EXPORT bool AppendSigner(HCRYPTMSG h, const uint8_t* signerInfo, size_t signerInfoLen, const uint8_t* digestAlg,
                  size_t digestAlgLen);

// The bytes that a new signer's messageDigest covers: the encapsulated
// content (or the detached content supplied by CryptMsgUpdate).
PLATFORM_EXPORT bool ContentToSign(HCRYPTMSG h, std::vector<uint8_t>& out);

}  // namespace platform::msg
#endif

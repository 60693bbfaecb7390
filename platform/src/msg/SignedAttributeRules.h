// The rules of a signer's signed attributes. Internal to the message code.
#pragma once


#include "msg/SignedData.h"
#include "platform/wintypes.h"

namespace platform::msg {

// RFC 5652 5.3 and 11: with signed attributes, contentType and
// messageDigest are present once, each with one value, signingTime at most
// once with one value; contentType names the encapsulated type and
// messageDigest is the content's digest. Each ESS signing-certificate
// attribute (RFC 2634 5.4, RFC 5035 3) appears at most once with one value
// and, when a certificate is given, names that certificate. A repeated
// attribute or value: CRYPT_E_BAD_MSG; contentType or messageDigest absent:
// CRYPT_E_AUTH_ATTR_MISSING; another content type:
// CRYPT_E_UNEXPECTED_MSG_TYPE; another digest: CRYPT_E_HASH_VALUE; another
// certificate named: CRYPT_E_ISSUER_SERIALNUMBER.
HRESULT CheckSignedAttributes(const Message& m, const Signer& s, const Bytes& contentDigest, X509* cert);

}  // namespace platform::msg

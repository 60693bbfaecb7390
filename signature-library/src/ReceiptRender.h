// The receipt's renderers (Receipt.cpp), apart from the export so that tests
// reach them with records of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marsibel/Lists.h"
#include "platform/wincrypt.h"

namespace receipt {

// Appends "<tag>" + the escaped value + "</tag>". Escaping is one pass:
// & < > " ' become &amp; &lt; &gt; &quot; &apos;, nothing else changes.
void WriteReceiptElement(std::string& out, std::string_view tag, std::string_view value);
// The same without escaping (elements that hold other elements, or the
// signature block's hexadecimal).
void WriteReceiptElementRaw(std::string& out, std::string_view tag, std::string_view value);

// The signer's signature value (the OCTET STRING of its encoded SignerInfo)
// as upper-case hexadecimal: a blank between bytes, CR LF after every 16th
// byte in place of the blank, nothing after the last, the whole preceded by
// CR LF. 0; -211 the SignerInfo cannot be read or decoded; -401; -827 after
// an exception.
int32_t GetSignedHash(HCRYPTMSG message, DWORD index, std::string* out);

// One signer block. number counts from 1; signedHash is GetSignedHash's text
// (empty when it could not be read). The mask is the effective one (0
// already made 0xFFFF).
std::string PlainSigner(const SignerInfoItem& s, int number, uint32_t mask, const std::string& signedHash);
std::string TagSigner(const SignerInfoItem& s, uint32_t mask, const std::string& signedHash);

}  // namespace receipt

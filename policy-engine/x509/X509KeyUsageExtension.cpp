// The key-usage extension: its bits as one decoded platform block.
#include "x509/X509KeyUsageExtension.h"

X509KeyUsageExtension::X509KeyUsageExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_KEY_USAGE, X509_KEY_USAGE, source) {}
X509KeyUsageExtension::~X509KeyUsageExtension() = default;

void X509KeyUsageExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509KeyUsageExtension::DecodeBuffer");
}

void X509KeyUsageExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // Zero bytes and zero unused bits: an undecoded object is encoded as an empty bit string.
    CRYPT_BIT_BLOB empty{0, nullptr, 0};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length, "X509KeyUsageExtension::EncodeBuffer");
}

void X509KeyUsageExtension::Clear() { decoded_.reset(); }

BYTE X509KeyUsageExtension::GetByte(DWORD index) const {
    const CRYPT_BIT_BLOB* bits = GetValue();
    // Reading past the end gives 0, so absent bits count as unset. With a single byte 0x06,
    // GetByte(0) makes IsKeyCertSign and IsCrlSign true, and GetByte(1) returns 0.
    if (!bits || !bits->pbData || index >= bits->cbData) return 0;
    return bits->pbData[index];
}

/*
 * Turns certificate bytes into uppercase hexadecimal text; serial numbers go through a reversing
 * helper, while public keys use HexEncode in stored order.
 */
#include "HexText.h"

#include "platform/strings.h"

QString HexEncode(const BYTE* data, size_t size) {
    return QString::fromStdString(platform::HexUpper(data, size));
}

QString HexSerial(const CRYPT_INTEGER_BLOB& serial) {
    if (!serial.pbData) return {};
    return QString::fromStdString(platform::HexUpperReversed(serial.pbData, serial.cbData));
}

QString HexPublicKey(const CRYPT_BIT_BLOB& key) {
    if (!key.pbData) return {};
    return HexEncode(key.pbData, key.cbData);
}

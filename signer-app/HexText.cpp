#include "HexText.h"

QString HexEncode(const BYTE* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(static_cast<qsizetype>(size * 2));
    for (size_t i = 0; i < size; ++i) {
        out += QLatin1Char(digits[data[i] >> 4]);
        out += QLatin1Char(digits[data[i] & 0xF]);
    }
    return out;
}

QString HexSerial(const CRYPT_INTEGER_BLOB& serial) {
    QString out;
    if (!serial.pbData) return out;
    for (DWORD i = serial.cbData; i > 0; --i) out += HexEncode(&serial.pbData[i - 1], 1);
    return out;
}

QString HexPublicKey(const CRYPT_BIT_BLOB& key) {
    if (!key.pbData) return {};
    return HexEncode(key.pbData, key.cbData);
}

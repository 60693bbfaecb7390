// Hexadecimal texts of certificate fields, as the lists and the detail show
// them and as the chosen certificate is found again by.
#pragma once

#include "platform/wincrypt.h"

#include <QString>
#include <cstddef>

QString HexEncode(const BYTE* data, size_t size);
QString HexSerial(const CRYPT_INTEGER_BLOB& serial);  // stored least significant byte first
QString HexPublicKey(const CRYPT_BIT_BLOB& key);

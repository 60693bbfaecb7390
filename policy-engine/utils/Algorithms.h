// Digest helpers: the mapping between digest object identifiers, the
// platform's algorithm numbers and digest lengths, and digests computed
// with a verify-only provider context.
#pragma once

#include "utils/ByteArray.h"
#include "utils/Encodable.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

namespace Utils {

class Algorithms {
public:
    Algorithms() = delete;

    // SHA-256 and SHA-512 by their own identifiers; any other identifier is
    // looked up in the platform's table. 0 when the platform knows none.
    static ALG_ID GetAlgIdFromOid(const char* oid);
    static ALG_ID GetAlgIdFromOid(const SmallString& oid) { return GetAlgIdFromOid(oid.CStr()); }

    // The identifier of an algorithm number; -10011 when there is none.
    static void GetOidFromAlgId(StatusHolder* status, ALG_ID algId, SmallString& oid);

    // The digest identifier for a digest's length: 20 bytes SHA-1, 32 SHA-256,
    // 64 SHA-512; -10012 for any other length.
    static void GetDigestOidFromHashLength(StatusHolder* status, const ByteArray& digest, SmallString& oid);

    // The size in bytes of a digest of the algorithm; 0 for an algorithm
    // that is not a digest the platform makes.
    static DWORD GetDigestLength(ALG_ID algId);

    // The digest of the data with the algorithm into `out`.
    static void ComputeHash(StatusHolder* status, ALG_ID algId, const BYTE* data, DWORD length, ByteArray& out);
    static void ComputeHash(StatusHolder* status, ALG_ID algId, const ByteArray& data, ByteArray& out);
    // The digest of an object's DER encoding.
    static void ComputeHash(StatusHolder* status, ALG_ID algId, Encodable& object, ByteArray& out);
};

}  // namespace Utils

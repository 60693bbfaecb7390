// A certificate's texts for the lists and the logs: its ICP-Brasil type, its
// public key in hexadecimal and a name as text.
#include "CertTexts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Holders.h"
#include "LogDispatch.h"
#include "TextHelpers.h"
#include "platform/codec.h"
#include "platform/codecextensions.h"
#include "platform/codectypes.h"
#include "platform/names.h"
#include "platform/winbase.h"

// Walks the extensions and lets the first certificate-policies extension decide whose first policy
// identifier contains the 2.16.76.1.2 arc. An extension that fails to decode, or names another
// policy first, is passed over. The text handed out belongs to the caller, who releases it with
// free.
int32_t VerifyICPType(PCCERT_CONTEXT cert, char** outText) {
    try {
        if (!cert || !cert->pCertInfo) return 0;
        const CERT_INFO* ci = cert->pCertInfo;
        for (DWORD i = 0; i < ci->cExtension && ci->rgExtension; ++i) {
            const CERT_EXTENSION& e = ci->rgExtension[i];
            if (!e.pszObjId || std::strcmp(e.pszObjId, szOID_CERT_POLICIES) != 0) continue;
            CERT_POLICIES_INFO* pol = nullptr;
            DWORD cb = 0;
            if (!CryptDecodeObjectEx(DEFAULT_ENCODING, X509_CERT_POLICIES, e.Value.pbData, e.Value.cbData,
                                     CRYPT_DECODE_ALLOC_FLAG, nullptr, &pol, &cb) ||
                !pol)
                continue;
            std::string first;
            if (pol->cPolicyInfo > 0 && pol->rgPolicyInfo[0].pszPolicyIdentifier)
                first = pol->rgPolicyInfo[0].pszPolicyIdentifier;
            // The decoded structure and its strings share one allocation, so the identifier has to
            // be copied into `first` before this call.
            LocalFree(pol);
            const std::string prefix = "2.16.76.1.2.";
            size_t at = first.find(prefix);
            if (at == std::string::npos) continue;
            std::string rest = first.substr(at + prefix.size());
            // Nine digits at most keep n below the limit of a 32-bit long. For "2.16.76.1.2.3.10"
            // rest is "3.10", cut to "3", which gives n = 3 and "A3"; without a dot, find returns
            // npos and the 9 applies.
            rest = rest.substr(0, std::min(rest.find('.'), (size_t)9));
            long n = 0;
            for (char c : rest) {
                if (c < '0' || c > '9') {
                    // No case matches -1, so the type stays empty and the result is still 1.
                    n = -1;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            const char* type = "";
            switch (n) {
            case 1: type = "A1"; break;
            case 2: type = "A2"; break;
            case 3: type = "A3"; break;
            case 4: type = "A4"; break;
            case 101: type = "S1"; break;
            case 102: type = "S2"; break;
            case 103: type = "S3"; break;
            case 104: type = "S4"; break;
            default: break;
            }
            char* t = HeapText(type);
            if (!t) return -1;
            if (outText) *outText = t;
            else std::free(t);
            return 1;
        }
        return 0;
    } catch (...) {
        LogException("VerifyICPType", -1);
        return -1;
    }
}

// A negative code of BytesToHex goes back unchanged with outLen untouched; otherwise its count
// becomes the length.
int32_t GetPubKey(DWORD cb, const BYTE* pb, char** out, DWORD* outLen) {
    int32_t n = BytesToHex(cb, pb, out);
    if (n < 0) return n;
    if (outLen) *outLen = (DWORD)n;
    return 1;
}

std::string FormatSubject(const CERT_NAME_BLOB* name, DWORD strType) {
    if (!name) return {};
    CERT_NAME_BLOB copy = *name;
    DWORD n = CertNameToStrA(DEFAULT_ENCODING, &copy, strType, nullptr, 0);
    // The count includes the terminating zero, so 1 already means an empty name.
    if (n <= 1) return {};
    std::string s(n, '\0');
    n = CertNameToStrA(DEFAULT_ENCODING, &copy, strType, s.data(), n);
    // Drops the terminator: "CN=AB" is counted as 6 and kept as 5 characters.
    s.resize(n ? n - 1 : 0);
    return s;
}

std::string NameString(PCCERT_CONTEXT cert, DWORD type, DWORD flags, DWORD max) {
    // Zeroed and one byte larger than the cap below, so the text stays terminated whatever max is.
    char name[kNameStringMax + 1] = {};
    CertGetNameStringA(cert, type, flags, nullptr, name, std::min(max, kNameStringMax));
    return name;
}

std::string DisplayName(PCCERT_CONTEXT cert, DWORD max) {
    return cert ? NameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, max) : std::string();
}

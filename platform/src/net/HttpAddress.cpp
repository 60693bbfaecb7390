// Address checks: the host names a connection accepts.
#include "net/HttpInternal.h"

namespace platform::http {

// A host name or address that cannot change what the URL means.
bool ValidHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

}  // namespace platform::http

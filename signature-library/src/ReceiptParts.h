// What the receipt's pieces share: the rule between blocks and the reading
// of a record's optional texts.
#pragma once

#include <string_view>

namespace receipt {

inline constexpr char kRule[] =
    "--------------------------------------------------------\r\n";  // 56 hyphens
static_assert(sizeof kRule - 1 == 58, "a rule is 56 hyphens and CR LF");

inline bool Present(const char* s) { return s && *s; }
inline std::string_view V(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace receipt

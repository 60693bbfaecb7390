// The SHA-1 thumbprints of the built-in ICP-Brasil root certificates. The
// certificate classes ask whether a chain ends at one of them; the signature
// policies quote them as trust anchors.
//
// A build with LUMIDOR_TESTING adds the committed test root of testing/pki,
// so that the tests' chains can be chosen by their root. Nothing at run time
// can add to this table.
//
// The table has internal linkage: each unit that includes this header gets
// the table of its own compilation.
#pragma once

#include <cstddef>

namespace Policy {

// Root thumbprints in table order: #1 AC Raiz v10, #2 v5, #3 v2, #4 v1, #5 2001.
static constexpr const char* kRootV10 = "6C155ED7271A904A0DC040F0C857FF53BF6DB290";
static constexpr const char* kRootV5 = "4ACADAB14B74BF4FBA7BACE64B91801C44B8CC66";
static constexpr const char* kRootV2 = "A9822E6C6933C63C148C2DCAA44A5CF1AAD2C42E";
static constexpr const char* kRootV1 = "705D2B4565C7047A540694A79AF7ABB842BDC161";
static constexpr const char* kRoot2001 = "8EFDCABC93E61E925D4D1DED181A4320A467A139";
#ifdef LUMIDOR_TESTING
// "AC Raiz de Teste", testing/pki/root.der (testing builds only).
static constexpr const char* kTestRoot = "1B122239B7FAA5E70B5ED93234CE149DA9EFC6CC";
#endif

static constexpr const char* kIcpRootThumbprintHex[] = {
    kRootV10, kRootV5, kRootV2, kRootV1, kRoot2001,
#ifdef LUMIDOR_TESTING
    kTestRoot,
#endif
};
static constexpr size_t kIcpRootThumbprintCount = sizeof kIcpRootThumbprintHex / sizeof kIcpRootThumbprintHex[0];

}  // namespace Policy

/*
 * Turns a result code into its text by searching the table from the start, so the first entry with
 * that code wins; an unknown code gets a fixed text.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "ResultTexts.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Export.h"

namespace {

constexpr const char kUnspecified[] = "Erro não especificado";

}  // namespace

MARSIBEL_API const char* _ErrorDescription(int32_t code) {
    using marsibel::result::kTable;
    auto it = std::find_if(std::begin(kTable), std::end(kTable),
                           [code](const marsibel::result::CodeText& c) { return c.code == code; });
    return it == std::end(kTable) ? kUnspecified : it->text;
}

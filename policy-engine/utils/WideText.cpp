/*
 * Converts NUL-terminated wide text with one call that measures and one that fills, clearing out
 * first so that each failure leaves it empty.
 */
#include "utils/WideText.h"

#include <cstring>
#include <vector>

#include "utils/SysCalls.h"

namespace Utils {

bool WideToMultiByte(const char16_t* text, SmallString& out) {
    out.Clear();
    if (!text) return false;
    // The length of -1 makes the measured size include the NUL.
    int measured = Sys::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (measured <= 0) return false;
    std::vector<char> block((size_t)measured + 2, 0);
    int written = Sys::WideCharToMultiByte(CP_ACP, 0, text, -1, block.data(), measured, nullptr, nullptr);
    if (written <= 0) return false;
    // The count includes the terminating NUL; keep the real byte length.
    size_t length = strnlen(block.data(), (size_t)written);
    out.Assign((uint32_t)length, block.data());
    return true;
}

}  // namespace Utils

/*
 * Passes log events to the one callback a client has registered and drops them while there is
 * none. LogSystemError and LogException build their texts and hand them to LogEvent, while
 * ShowSystemError shows a message box instead. The callback pointer is the only state shared here,
 * atomic so that one thread may log while another sets it. The exception functions need a handler
 * still running, and the system-error ones must come before another call changes the last error.
 */
#include "LogDispatch.h"

#include <atomic>
#include <exception>

#include "marsibel/ErrorTexts.h"
#include "marsibel/Export.h"
#include "platform/msgbox.h"
#include "platform/winbase.h"

namespace {

// Unset at load; once set the channel stays on for the life of the process.
std::atomic<LogCallback> g_logCallback{nullptr};

const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// Null leaves the present callback in place. The return value is the argument itself, not the
// callback it replaced.
MARSIBEL_API LogCallback _SetLogCallback(LogCallback callback) {
    if (callback) g_logCallback.store(callback);
    return callback;
}

void LogEvent(int32_t level, std::string_view function, int32_t code, std::string_view message,
              std::string_view detail) noexcept {
    LogCallback cb = g_logCallback.load();
    if (!cb) return;
    try {
        // The views need not end in a null character, so they are copied; the pointers given to
        // the callback last only until it returns.
        const std::string f(function), m(message), d(detail);
        cb(level, OrNull(f), code, OrNull(m), OrNull(d));
    } catch (...) {
        // The channel never fails its caller.
    }
}

DWORD LogSystemError(int32_t level, std::string_view function) noexcept {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0 || !text) {
        SetLastError(code);
        return code;
    }
    try {
        std::string message(text, n);
        // At most 1023 bytes are kept. If a two-byte character starts at 1022, byte 1023 is a
        // continuation, so the cut steps back and leaves 1022 bytes.
        if (message.size() > 1023) {
            // Cut at a character boundary (UTF-8).
            size_t cut = 1023;
            while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
            message.resize(cut);
        }
        LogEvent(level, function, static_cast<int32_t>(code), message, "FormatMessage");
    } catch (...) {
    }
    LocalFree(text);
    SetLastError(code);
    return code;
}

void ShowSystemError() noexcept {
    const DWORD code = GetLastError();
    char* text = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr) == 0 ||
        !text)
        return;
    MessageBoxA(nullptr, text, "Error", MB_ICONINFORMATION);
    LocalFree(text);
    SetLastError(code);
}

std::string CurrentExceptionMessage() noexcept {
    // A bare throw with no exception in flight would end the process.
    if (!std::current_exception()) return {};
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return e.what();
        } catch (const char* s) {
            return s ? s : "";
        } catch (...) {
            return "exceção desconhecida";
        }
    } catch (...) {
        return {};
    }
}

void LogException(std::string_view function, int32_t code, std::string_view detailPrefix,
                  bool withCodeText) noexcept {
    try {
        const std::string detail = std::string(detailPrefix) + CurrentExceptionMessage();
        LogEvent(0, function, code, withCodeText ? _ErrorDescription(code) : "", detail);
    } catch (...) {
    }
}

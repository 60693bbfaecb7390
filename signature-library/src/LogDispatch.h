// The library's log channel and the exception handler of its exports.
//
// Every library file logs through LogEvent; nothing else calls the client's
// callback. Texts are passed as they are; an empty text reaches the callback
// as a null pointer.
//
//   LogEvent(3, "DownloadThread::Execute", 0, "", "Tamanho: 1234");
//
// A platform function that failed is logged under its own name with the
// platform's text, and the caller returns its own result code:
//
//   if (!CryptMsgGetParam(...)) { LogSystemError(0, "CryptMsgGetParam"); return -103; }
//
// An export with an exception handler wraps its body in GuardExport with its
// log name (the export's name without the underscore) and its exception code.
// When an exception leaves the body, one level-0 event is logged with that
// code, _ErrorDescription(code) and the detail "Exceção - " + the exception's
// message, the cleanup (when given) runs, and the code is returned. Nothing
// ever leaves the export:
//
//   MARSIBEL_API int32_t _CoSignEx(...) {
//       BYTE* buffer = nullptr;
//       return GuardExport("CoSignEx", -424, [&]() -> int32_t { ...; return 1; },
//                          [&] { free(buffer); });
//   }
//
// Functions whose handler logs code 0 with an empty message and keeps the
// result as it stood use GuardExportQuiet; GuardExportWith is the handler of
// both, for the few whose event has another shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/wintypes.h"

// Calls the registered callback when the channel is on; never fails.
void LogEvent(int32_t level, std::string_view function, int32_t code, std::string_view message,
              std::string_view detail = {}) noexcept;

// Logs the platform's last error under the platform function's name, with the
// system text (cut to 1,023 characters) and the detail "FormatMessage";
// returns the error number. Nothing is logged when the system has no text.
DWORD LogSystemError(int32_t level, std::string_view function) noexcept;

// Shows the system text of the last error in a message box (caption "Error",
// information icon) when the caller's thread has a Qt application.
void ShowSystemError() noexcept;

// The message of the exception being handled (call inside a catch block).
std::string CurrentExceptionMessage() noexcept;

// Logs the handler's event: level 0, the log name, the code, the code's text
// (or an empty message when withCodeText is false, for the handlers that log
// code 0 with an empty message) and the detail prefix followed by the
// exception's message.
void LogException(std::string_view function, int32_t code, std::string_view detailPrefix = "Exceção - ",
                  bool withCodeText = true) noexcept;

// The one exception handler of the exports. The body runs; when an exception
// leaves it, one level-0 event is logged under the log name with
// `loggedCode` and, when withCodeText is true, _ErrorDescription(loggedCode)
// as message (an empty message otherwise), and the detail "Exceção - " and
// the exception's message. Then `fallback` runs: it releases what the body
// built and not yet handed out, and its value is the export's result (which
// may be nothing). Nothing ever leaves the export.
template <class Body, class Fallback>
auto GuardExportWith(std::string_view logName, int32_t loggedCode, bool withCodeText, Body&& body,
                     Fallback&& fallback) noexcept -> std::invoke_result_t<Body&> {
    using R = std::invoke_result_t<Body&>;
    try {
        return body();
    } catch (...) {
        LogException(logName, loggedCode, "Exceção - ", withCodeText);
        try {
            return static_cast<R>(fallback());
        } catch (...) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return static_cast<R>(loggedCode);
        }
    }
}

// The common handler: logs the export's exception code with its text, runs
// the cleanup and returns the code.
template <class Body, class Cleanup>
auto GuardExport(std::string_view logName, int32_t exceptionCode, Body&& body, Cleanup&& cleanup) noexcept
    -> std::invoke_result_t<Body&> {
    using R = std::invoke_result_t<Body&>;
    return GuardExportWith(logName, exceptionCode, true, std::forward<Body>(body), [&]() -> R {
        cleanup();
        return static_cast<R>(exceptionCode);
    });
}

template <class Body>
auto GuardExport(std::string_view logName, int32_t exceptionCode, Body&& body) noexcept
    -> std::invoke_result_t<Body&> {
    return GuardExport(logName, exceptionCode, std::forward<Body>(body), [] {});
}

// The handlers that log the code 0 with an empty message: `fallback` releases
// what the body built and gives the result as it stood (or nothing).
template <class Body, class Fallback>
auto GuardExportQuiet(std::string_view logName, Body&& body, Fallback&& fallback) noexcept
    -> std::invoke_result_t<Body&> {
    return GuardExportWith(logName, 0, false, std::forward<Body>(body), std::forward<Fallback>(fallback));
}

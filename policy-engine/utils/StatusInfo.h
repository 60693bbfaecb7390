// The outcome of every engine operation: a code, the place that made it, a
// message, and the status it passes up (its cause).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "platform/wintypes.h"

#include "utils/Mixins.h"
#include "utils/SmallString.h"

class StatusInfo;

// A holder owns at most one status; every engine operation takes the address
// of one as its first out-parameter. Storing into a holder that already holds
// a status destroys the earlier one.
using StatusHolder = std::unique_ptr<StatusInfo>;

class StatusInfo : public Utils::NonCopyable<StatusInfo>, public Utils::Printable<StatusInfo> {
public:
    StatusInfo(int32_t code, int32_t line, const char* where, const char* message, StatusHolder cause);
    StatusInfo(int32_t code, int32_t line, const char* where, const Utils::SmallString& message,
               StatusHolder cause);
    virtual ~StatusInfo();

    // A new status without cause.
    static void Create(StatusHolder* holder, int32_t code, int32_t line, const char* where,
                       const char* message = nullptr);
    static void Create(StatusHolder* holder, int32_t code, int32_t line, const char* where,
                       const Utils::SmallString& message);
    // A new status with the cause's code, owning the cause taken out of its
    // holder (which becomes empty). An empty cause holder gives code -1.
    static void Wrap(StatusHolder* holder, StatusHolder* cause, int32_t line, const char* where,
                     const char* message = nullptr);
    // A status with the code of `source` whose cause is a copy of its whole
    // chain; `source` stays with its owner (a kept failure handed up again).
    static void WrapCopy(StatusHolder* holder, const StatusInfo& source, int32_t line, const char* where);
    // The check that follows a call: when `cause` does not hold a success,
    // wraps it as Wrap does, under `where` and the line of the caller, and
    // gives true (the caller then returns); otherwise leaves both alone and
    // gives false. `line` defaults to the caller's line: GCC and clang take
    // __builtin_LINE() in a default argument at the call site (the fuzzing
    // build's clang has no std::source_location).
    static bool WrapIfFailed(StatusHolder* holder, StatusHolder* cause, const char* where,
                             int line = __builtin_LINE());
    // A new status with the given code, owning the cause taken out of its holder.
    static void CreateWithCause(StatusHolder* holder, int32_t code, StatusHolder* cause, int32_t line,
                                const char* where, const char* message = nullptr);
    static void CreateWithCause(StatusHolder* holder, int32_t code, StatusHolder* cause, int32_t line,
                                const char* where, const Utils::SmallString& message);

    // A copy of the whole chain of `source` (every cause with its code, place
    // and message), so that a kept status can be handed up with its causes.
    static void Copy(StatusHolder* holder, const StatusInfo& source);

    // True when the holder holds a status whose code is 0 or more.
    static bool IsOk(const StatusHolder& holder) { return holder && holder->code_ >= 0; }
    static bool IsOk(const StatusHolder* holder) { return holder && IsOk(*holder); }
    // The code of a holder; -1 for an empty one (a missing status is a failure).
    static int32_t CodeOf(const StatusHolder& holder) { return holder ? holder->code_ : -1; }

    int32_t GetCode() const { return code_; }
    int32_t GetLine() const { return line_; }
    const char* GetWhere() const { return where_; }
    const Utils::SmallString& GetMessage() const { return message_; }
    const StatusInfo* GetCause() const { return cause_.get(); }
    // The innermost status of the chain (this one when it has no cause).
    const StatusInfo* Innermost() const;

    // One line per status of the chain, outermost first:
    // Status[Code=<code>|At=<where>(<line>)|Info=<message>]
    void Print(std::ostream& os) const;
    // The code as the text form writes it.
    static void PrintCode(std::ostream& os, int32_t code);

private:
    void PrintOne(std::ostream& os) const;

    int32_t code_;
    Utils::SmallString message_;
    int32_t line_;
    const char* where_;
    StatusHolder cause_;
};

namespace Utils {

// The status of a failed platform call: traces it, then stores a status with
// the thread's last error as code, line 0, the api name as place and the
// system's text of the error as message.
void LastErrorStatus(StatusHolder* holder, const char* apiName);

// The status of a failed platform call `api` under the engine's `code`: the
// call's LastErrorStatus is its cause, and its message names the call.
void ApiFailure(StatusHolder* holder, int32_t code, int32_t line, const char* where, const char* api);
// The same with the given message (none when null).
void ApiFailure(StatusHolder* holder, int32_t code, int32_t line, const char* where, const char* api,
                const char* message);
void ApiFailure(StatusHolder* holder, int32_t code, int32_t line, const char* where, const char* api,
                const SmallString& message);

// A status of success (OK) under `where`.
void Ok(StatusHolder* holder, int32_t line, const char* where);
// A status of the generic failure under `where`.
void Fail(StatusHolder* holder, int32_t line, const char* where, const char* message = nullptr);

// Writes "<api> returns FALSE - LastError = 0x<hex><system text or \n>" to the
// debug output; the thread's last error is left as it was.
void TraceApiFailure(const char* apiName);
// The text that TraceApiFailure writes, for the given error number.
SmallString ApiFailureTrace(const char* apiName, DWORD lastError);

}  // namespace Utils

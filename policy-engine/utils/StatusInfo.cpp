/*
 * Builds, links and prints chains of statuses, in which each status owns its cause and the
 * innermost one is the original failure. Wrap and CreateWithCause put a new status around an
 * existing chain, Copy duplicates one, and Print writes it from the outside in. The Utils
 * functions below feed these chains from the system's last error, which they read and restore so
 * that later readers still see it.
 */
#include "utils/StatusInfo.h"

#include <cstdio>
#include <ostream>

#include "platform/winbase.h"
#include "utils/ResultCodes.h"
#include "utils/SysCalls.h"

// The location text is kept as a pointer, so it must outlive the status and its copies; string
// literals do.
StatusInfo::StatusInfo(int32_t code, int32_t line, const char* where, const char* message, StatusHolder cause)
    : code_(code), message_(message), line_(line), where_(where), cause_(std::move(cause)) {}

StatusInfo::StatusInfo(int32_t code, int32_t line, const char* where, const Utils::SmallString& message,
                       StatusHolder cause)
    : code_(code), message_(message), line_(line), where_(where), cause_(std::move(cause)) {}

StatusInfo::~StatusInfo() {
    // Destroy a long chain without deep recursion.
    if (!cause_) return;
    // Each link's cause is detached before the link is destroyed, so the nested destructor finds
    // none and returns at once. The stack depth stays constant however long the chain is.
    StatusHolder next = std::move(cause_);
    while (next) {
        StatusHolder after = std::move(next->cause_);
        next.reset();
        next = std::move(after);
    }
}

void StatusInfo::Create(StatusHolder* holder, int32_t code, int32_t line, const char* where,
                        const char* message) {
    if (!holder) return;
    *holder = std::make_unique<StatusInfo>(code, line, where, message, nullptr);
}

void StatusInfo::Create(StatusHolder* holder, int32_t code, int32_t line, const char* where,
                        const Utils::SmallString& message) {
    if (!holder) return;
    *holder = std::make_unique<StatusInfo>(code, line, where, message, nullptr);
}

// The new status inherits the cause's code, or takes -1 when there is no cause, so the original
// code stays visible at the outermost level. The cause is moved out even when holder is null, and
// the caller's holder is empty afterwards.
void StatusInfo::Wrap(StatusHolder* holder, StatusHolder* cause, int32_t line, const char* where,
                      const char* message) {
    StatusHolder inner = cause ? std::move(*cause) : nullptr;
    // Must be read before inner is moved into the new status.
    int32_t code = inner ? inner->code_ : -1;
    if (!holder) return;
    *holder = std::make_unique<StatusInfo>(code, line, where, message, std::move(inner));
}

void StatusInfo::WrapCopy(StatusHolder* holder, const StatusInfo& source, int32_t line, const char* where) {
    StatusHolder cause;
    Copy(&cause, source);
    Wrap(holder, &cause, line, where);
}

// Returns true on failure, so that callers can leave at once, even if a null holder means nothing
// is recorded. A null cause pointer counts as a failure. On success neither holder is touched.
bool StatusInfo::WrapIfFailed(StatusHolder* holder, StatusHolder* cause, const char* where, int line) {
    if (cause && IsOk(*cause)) return false;
    Wrap(holder, cause, line, where);
    return true;
}

// Differs from Wrap in that the outer status gets a code of its own, and the cause keeps the
// lower-level one.
void StatusInfo::CreateWithCause(StatusHolder* holder, int32_t code, StatusHolder* cause, int32_t line,
                                 const char* where, const char* message) {
    StatusHolder inner = cause ? std::move(*cause) : nullptr;
    if (!holder) return;
    *holder = std::make_unique<StatusInfo>(code, line, where, message, std::move(inner));
}

void StatusInfo::CreateWithCause(StatusHolder* holder, int32_t code, StatusHolder* cause, int32_t line,
                                 const char* where, const Utils::SmallString& message) {
    StatusHolder inner = cause ? std::move(*cause) : nullptr;
    if (!holder) return;
    *holder = std::make_unique<StatusInfo>(code, line, where, message, std::move(inner));
}

void StatusInfo::Copy(StatusHolder* holder, const StatusInfo& source) {
    if (!holder) return;
    // Built outermost first and linked by walking down, without recursion.
    StatusHolder head;
    // Points to the slot where the next copy belongs: first head, then the cause_ of the status
    // just added. For a chain A, B, C the slots are head, A's cause_ and B's cause_. The holder is
    // replaced only after the walk, so it may even own the source.
    StatusHolder* next = &head;
    for (const StatusInfo* s = &source; s; s = s->cause_.get()) {
        *next = std::make_unique<StatusInfo>(s->code_, s->line_, s->where_, s->message_, nullptr);
        next = &(*next)->cause_;
    }
    *holder = std::move(head);
}

const StatusInfo* StatusInfo::Innermost() const {
    const StatusInfo* s = this;
    while (s->cause_) s = s->cause_.get();
    return s;
}

void StatusInfo::PrintCode(std::ostream& os, int32_t code) {
    // Engine codes print in decimal, other values in hexadecimal as system errors are usually
    // written: -211 gives "-211", 5 gives "0x5" and -2146885628 gives "0x80092004".
    if (code == 0 || code == 1 || (code >= -268435456 && code <= -1)) {
        os << code;
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", (uint32_t)code);
        os << hex;
    }
}

void StatusInfo::PrintOne(std::ostream& os) const {
    os << "Status[" << "Code=";
    PrintCode(os, code_);
    os << "|At=" << (where_ ? where_ : "");
    if (line_ != 0) os << "(" << line_ << ")";
    if (!message_.IsEmpty()) os << "|Info=" << message_.View();
    os << "]\n";
}

void StatusInfo::Print(std::ostream& os) const {
    for (const StatusInfo* s = this; s; s = s->cause_.get()) s->PrintOne(os);
}

namespace Utils {

// The system's text of an error number, empty when it has none; it ends with
// its own line break.
static SmallString SystemText(DWORD error) {
    char* text = nullptr;
    // With the allocate flag the function stores a buffer address through the text argument, hence
    // the cast, and the buffer is released with LocalFree. Inserts are ignored because no
    // arguments are supplied for placeholders in system messages.
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, error, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    SmallString out;
    if (n > 0 && text) out.Assign(n, text);
    if (text) LocalFree(text);
    return out;
}

SmallString ApiFailureTrace(const char* apiName, DWORD lastError) {
    SmallString system = SystemText(lastError);
    SmallString out;
    // The system text brings its own line break; a bare one replaces it when there is no text, so
    // the trace line is always ended.
    out.Format("%s returns FALSE - LastError = 0x%x%s", apiName ? apiName : "", lastError,
               system.IsEmpty() ? "\n" : system.CStr());
    return out;
}

void TraceApiFailure(const char* apiName) {
    // Read before anything else, since the calls below may change the last error; it is put back
    // at the end for the caller.
    DWORD error = GetLastError();
    SmallString text = ApiFailureTrace(apiName, error);
    Sys::OutputDebugStringA(text.CStr());
    SetLastError(error);
}

void LastErrorStatus(StatusHolder* holder, const char* apiName) {
    TraceApiFailure(apiName);
    // Still the original error, because TraceApiFailure restored it.
    DWORD error = GetLastError();
    SmallString message = SystemText(error);
    // The status keeps the text without its line break, so that its line in
    // the log stays one line.
    uint32_t n = message.Length();
    while (n > 0 && (message.CStr()[n - 1] == '\n' || message.CStr()[n - 1] == '\r')) --n;
    // The source is the string's own storage, which Assign allows by copying first. If only line
    // breaks were present, n is 0 and the message becomes empty.
    message.Assign(n, message.Text());
    SetLastError(error);
    StatusInfo::Create(holder, (int32_t)error, 0, apiName, message);
}

void ApiFailure(StatusHolder* holder, int32_t code, int32_t line, const char* where, const char* api) {
    ApiFailure(holder, code, line, where, api, api);
}

// Call directly after the failed platform call, before anything can overwrite the last error. With
// error 5, the outer status carries the given code and message, and its cause carries code 5, the
// API name as its location and the system's text.
void ApiFailure(StatusHolder* holder, int32_t code, int32_t line, const char* where, const char* api,
                const char* message) {
    StatusHolder cause;
    LastErrorStatus(&cause, api);
    StatusInfo::CreateWithCause(holder, code, &cause, line, where, message);
}

void ApiFailure(StatusHolder* holder, int32_t code, int32_t line, const char* where, const char* api,
                const SmallString& message) {
    StatusHolder cause;
    LastErrorStatus(&cause, api);
    StatusInfo::CreateWithCause(holder, code, &cause, line, where, message);
}

void Ok(StatusHolder* holder, int32_t line, const char* where) { StatusInfo::Create(holder, OK, line, where); }

// For failures detected by the engine itself: no last error is read and the status has no cause.
void Fail(StatusHolder* holder, int32_t line, const char* where, const char* message) {
    StatusInfo::Create(holder, kGenericFailure, line, where, message);
}

}  // namespace Utils

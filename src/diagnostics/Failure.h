// Failure reports: one call of the host's abort service with an exception type name and a
// message. The abort service never returns; should a host's do so anyway, the library traps
// rather than run on past a failure.
#pragma once

namespace pixcomp::diagnostics {

inline constexpr const char kIndexOutOfRangeException[] = "System.IndexOutOfRangeException";
inline constexpr const char kArgumentOutOfRangeException[] = "System.ArgumentOutOfRangeException";
inline constexpr const char kArgumentNullException[] = "System.ArgumentNullException";
inline constexpr const char kInvalidOperationException[] = "System.InvalidOperationException";
inline constexpr const char kObjectDisposedException[] = "System.ObjectDisposedException";

[[noreturn]] void Raise(const char* exceptionTypeName, const char* message);

// A host service needed by the call has a null slot: set-up never ran, or the resolver answered
// null for that name. Reported through the abort service when that one is bound.
[[noreturn]] void RaiseUnboundService(const char* serviceName);

}  // namespace pixcomp::diagnostics

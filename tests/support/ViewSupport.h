// What the suites on views, failure reports and texture routines share: catching a failure report
// or a refusal as the host raises it, and reading recorded service calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "pixcomp/abi.h"
#include "pixcomp/host.h"

namespace pixcomp::host {

inline std::ostream& operator<<(std::ostream& out, Service service) {
    return out << ServiceName(service);
}

}  // namespace pixcomp::host

namespace pixcomp::test {

inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Runs a call that must end in a failure and returns what the host raised.
template <class Call>
host::Failure CatchFailure(Call&& call) {
    try {
        call();
    } catch (const host::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "the call returned without a failure";
    return host::Failure("", "");
}

inline std::vector<host::Service> ServicesOf(const std::vector<host::ServiceCall>& calls) {
    std::vector<host::Service> services;
    for (const host::ServiceCall& call : calls) services.push_back(call.service);
    return services;
}

inline bool SameBytes(const AtomicSafetyHandle& a, const AtomicSafetyHandle& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether address lies inside the record at base, for telling a view's own handle from a copy.
template <class Record>
bool Inside(const void* address, const Record& base) {
    const auto* first = reinterpret_cast<const char*>(&base);
    const auto* at = static_cast<const char*>(address);
    return at >= first && at < first + sizeof(Record);
}

// A check service that keeps the bytes of each handle it is given and then writes over them, as a
// host may write into its own copy. Bound in place of one of the host's check services by
// ScopedScribblingCheck.
inline std::vector<AtomicSafetyHandle>& ScribbledHandles() {
    static std::vector<AtomicSafetyHandle> handles;
    return handles;
}

inline void ScribblingCheck(AtomicSafetyHandle* handleCopy) {
    ScribbledHandles().push_back(*handleCopy);
    std::memset(static_cast<void*>(handleCopy), 0xA5, sizeof *handleCopy);
}

// Binds ScribblingCheck as the given check service for one scope, and the host's own again after.
class ScopedScribblingCheck {
  public:
    ScopedScribblingCheck(host::Library& library, host::Service check) : library_(library) {
        ScribbledHandles().clear();
        host::Host::Instance().OverrideAnswer(host::ServiceName(check),
                                              reinterpret_cast<void*>(&ScribblingCheck));
        library_.Initialize();
    }
    ~ScopedScribblingCheck() {
        host::Host::Instance().ClearAnswerOverrides();
        library_.Initialize();
    }
    ScopedScribblingCheck(const ScopedScribblingCheck&) = delete;
    ScopedScribblingCheck& operator=(const ScopedScribblingCheck&) = delete;

  private:
    host::Library& library_;
};

inline const std::string kIndexOutOfRange = "System.IndexOutOfRangeException";
inline const std::string kArgumentOutOfRange = "System.ArgumentOutOfRangeException";
inline const std::string kArgumentNull = "System.ArgumentNullException";
inline const std::string kInvalidOperation = "System.InvalidOperationException";
inline const std::string kObjectDisposed = "System.ObjectDisposedException";

// The fixed second part of every restricted index report, after its first line.
inline const std::string kRestrictionExplained =
    "\nReadWriteBuffers are restricted to only read & write the element at the job index. You "
    "can use double buffering strategies to avoid race conditions due to reading & writing in "
    "parallel to the same elements from a job.";

}  // namespace pixcomp::test

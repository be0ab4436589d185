// Calls into the host through the service slots. A null slot is never called: the call becomes a
// failure report instead. The host runs in its caller's floating-point state, not the library's.
#pragma once

#include "services/FloatEnvironment.h"
#include "services/ServiceSlots.h"

namespace pixcomp::diagnostics {

// A service needed by the call has a null slot: set-up never ran, or the resolver answered null
// for that name. The report is one of the failure reports and is defined with them
// (diagnostics/Failure.cpp); it is declared here, in its own room's namespace, so that this room
// names what it needs without including anything above it.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseUnboundService(const char* serviceName);

}  // namespace pixcomp::diagnostics

namespace pixcomp::services {

template <Service S, class... Args>
auto CallHost(Args... args) {
    const auto service = ServiceTraits<S>::Slot();
    if (service == nullptr) diagnostics::RaiseUnboundService(ServiceTraits<S>::kName);
    return CallInCallerEnvironment(service, args...);
}

}  // namespace pixcomp::services

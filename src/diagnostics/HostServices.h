// Calls into the host through the service slots. A null slot is never called: the call becomes a
// failure report instead. The host runs in its caller's floating-point state, not the library's.
#pragma once

#include "diagnostics/Failure.h"
#include "frame/ServiceSlots.h"
#include "services/FloatEnvironment.h"

namespace pixcomp::diagnostics {

template <Service S, class... Args>
auto CallHost(Args... args) {
    const auto service = ServiceTraits<S>::Slot();
    if (service == nullptr) RaiseUnboundService(ServiceTraits<S>::kName);
    return services::CallInCallerEnvironment(service, args...);
}

}  // namespace pixcomp::diagnostics

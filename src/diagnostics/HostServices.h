// Calls into the host through the service slots. A null slot is never called: the call becomes a
// failure report instead.
#pragma once

#include "diagnostics/Failure.h"
#include "frame/ServiceSlots.h"

namespace pixcomp::diagnostics {

template <Service S, class... Args>
auto CallHost(Args... args) {
    const auto service = ServiceTraits<S>::Slot();
    if (service == nullptr) RaiseUnboundService(ServiceTraits<S>::kName);
    return service(args...);
}

}  // namespace pixcomp::diagnostics

/*
 * Puts a failed access test to the host through the address of a local copy, so nothing written
 * there reaches the caller's const handle.
 */
#include "collections/AtomicSafetyHandle.h"

#include "services/HostServices.h"

namespace pixcomp::access {

using services::CallHost;
using services::Service;

void AskHostToRead(const AtomicSafetyHandle& handle) {
    AtomicSafetyHandle copy = handle;
    CallHost<Service::CheckReadAndThrowNoEarlyOut_Injected>(&copy);
}

void AskHostToWrite(const AtomicSafetyHandle& handle) {
    AtomicSafetyHandle copy = handle;
    CallHost<Service::CheckWriteAndThrowNoEarlyOut_Injected>(&copy);
}

}  // namespace pixcomp::access

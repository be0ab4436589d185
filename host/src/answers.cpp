/*
 * Builds the Failure for a refused check: whether the handle is live is settled first, and only a
 * live one gets a message chosen by the kind of check.
 */
#include "answers.h"

namespace pixcomp::host::detail {
namespace {

constexpr const char* kInvalidOperation = "System.InvalidOperationException";

const char* RefusalMessage(Service check) {
    switch (check) {
        case Service::CheckReadAndThrowNoEarlyOut_Injected:
            return "The Native Container does not allow read access";
        case Service::CheckWriteAndThrowNoEarlyOut_Injected:
            return "The Native Container does not allow write access";
        // Every service but the read and write checks gets this text, so pass only access checks.
        default:
            return "The Native Container can not be deallocated";
    }
}

}  // namespace

Failure Refusal(Service check, bool live) {
    if (!live) {
        return Failure(kInvalidOperation,
                       "The Native Container has been deallocated, it is not allowed to access it");
    }
    return Failure(kInvalidOperation, RefusalMessage(check));
}

}  // namespace pixcomp::host::detail

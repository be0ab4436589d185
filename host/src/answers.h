// What the reference host and the production host answer alike: which handle is the default one
// and the failures a refused check raises.
#ifndef PIXCOMP_HOST_ANSWERS_H
#define PIXCOMP_HOST_ANSWERS_H

#include <pixcomp/host.h>

namespace pixcomp::host::detail {

// The default handle is the all-zero one.
inline bool IsAllZero(const AtomicSafetyHandle& handle) {
    return handle.versionWord == nullptr && handle.version == 0 && handle.safetyId == 0;
}

// The host's own failure for a check it refuses: one on an ended handle (`live` false) says the
// container is gone, any other names the access refused.
Failure Refusal(Service check, bool live);

}  // namespace pixcomp::host::detail

#endif  // PIXCOMP_HOST_ANSWERS_H

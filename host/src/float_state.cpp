// The window in which a test, fuzz target or tool calls the library from a chosen floating-point
// state while its own code keeps the default one.
#include <xmmintrin.h>

#include "pixcomp/host.h"

namespace pixcomp::host {

FloatStateCall CallInFloatState(uint32_t mxcsr, const std::function<void()>& call) {
    const uint32_t own = _mm_getcsr();
    FloatStateCall result;
    _mm_setcsr(mxcsr);
    try {
        call();
    } catch (const Failure& failure) {
        result.found = _mm_getcsr();
        _mm_setcsr(own);
        result.failure = failure;
        return result;
    }
    result.found = _mm_getcsr();
    _mm_setcsr(own);
    return result;
}

}  // namespace pixcomp::host

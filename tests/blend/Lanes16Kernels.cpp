/*
 * Looks up one mode's kernel and runs it once across sixteen pixel words.
 */
#include "blend/Lanes16Kernels.h"

#include "blend/BlendRules.h"

namespace pixcomp::test {

Words16 BlendSixteen(int32_t mode, const Words16& prev, const Words16& in) {
    using blend::Avx512;
    // Starts uninitialised; the sixteen-lane store below must fill every word before the return.
    Words16 out;
    Avx512::Store(out.data(), blend::KernelFor<Avx512>(mode)(Avx512::Load(prev.data()),
                                                             Avx512::Load(in.data())));
    return out;
}

}  // namespace pixcomp::test

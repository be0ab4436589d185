// The row kernels at sixteen lanes: the only code built with AVX-512, so that the rest of the
// object runs on processors with AVX2 alone. They are reached only through this table, which the
// merge takes at set-up where the processor and its system run AVX-512 (SetUpLanes). BlendRows
// is flattened, so everything it runs is compiled here, at this width; nothing this file emits is
// shared with the eight-lane code.
#include "merge/MergeKernels.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512DQ__) || \
    !defined(__AVX512VL__)
#error "RowKernels16.cpp is built with AVX-512 F, BW, DQ and VL"
#endif

namespace pixcomp::merge {

const RowKernels kSixteenLaneRowKernels = kRowKernels<blend::Avx512>;

}  // namespace pixcomp::merge

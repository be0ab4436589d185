// Which rows of the entry table are exported so far: PIXCOMP_BUILT_<index> is 1 for each entry
// whose routine exists. Rows without a line here are left out of the object.
#pragma once

#define PIXCOMP_BUILT_2 1
#define PIXCOMP_BUILT_4 1
#define PIXCOMP_BUILT_5 1
#define PIXCOMP_BUILT_12 1
#define PIXCOMP_BUILT_14 1
#define PIXCOMP_BUILT_16 1
#define PIXCOMP_BUILT_30 1
#define PIXCOMP_BUILT_36 1
#define PIXCOMP_BUILT_37 1

// PIXCOMP_IF_BUILT(index, code...) expands to code when PIXCOMP_BUILT_<index> is 1, else to
// nothing: an undefined PIXCOMP_BUILT_<index> leaves a stray token that shifts the argument list.
#define PIXCOMP_BUILT_PROBE_1 ~, 1
#define PIXCOMP_SECOND(a, b, ...) b
#define PIXCOMP_IS_ONE(probe) PIXCOMP_SECOND(probe, 0, ~)
#define PIXCOMP_IS_BUILT(index) PIXCOMP_IS_BUILT_(PIXCOMP_BUILT_##index)
#define PIXCOMP_IS_BUILT_(value) PIXCOMP_IS_BUILT__(value)
#define PIXCOMP_IS_BUILT__(value) PIXCOMP_IS_ONE(PIXCOMP_BUILT_PROBE_##value)
#define PIXCOMP_WHEN_1(...) __VA_ARGS__
#define PIXCOMP_WHEN_0(...)
#define PIXCOMP_WHEN(flag) PIXCOMP_WHEN_(flag)
#define PIXCOMP_WHEN_(flag) PIXCOMP_WHEN_##flag
#define PIXCOMP_IF_BUILT(index, ...) PIXCOMP_WHEN(PIXCOMP_IS_BUILT(index))(__VA_ARGS__)

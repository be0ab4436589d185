// The nineteen blend modes by BlendModes value: the one list that maps each value 1 to 18 to its
// rule, and the table of one-pixel (or eight-pixel) kernels built from it.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "blend/BlendCore.h"
#include "blend/NonSeparableRules.h"
#include "blend/SeparableRules.h"
#include "pixcomp/abi.h"

namespace pixcomp::blend {

template <class... Rules>
struct RuleList {
    static constexpr uint32_t kCount = sizeof...(Rules);
};

// Normal is the compositing step itself and has no rule of its own. The mode list's rows map to
// rules by name, and the preprocessor cannot leave Normal's row out, so its row names this
// declaration; the tables start at value 1 and never ask for it.
struct NormalRule;

// RuleOf<v>::Type is the rule of BlendModes value v, named by its row of PIXCOMP_BLEND_MODES.
template <int32_t Mode>
struct RuleOf;
#define PIXCOMP_RULE_OF(name, value)   \
    template <>                        \
    struct RuleOf<BlendModes_##name> { \
        using Type = name##Rule;       \
    };
PIXCOMP_BLEND_MODES(PIXCOMP_RULE_OF)
#undef PIXCOMP_RULE_OF

template <int32_t... Offsets>
RuleList<typename RuleOf<Offsets + 1>::Type...> RulesAfterNormal(
    std::integer_sequence<int32_t, Offsets...>);

// In BlendModes order, starting at value 1.
using ModeRules =
    decltype(RulesAfterNormal(std::make_integer_sequence<int32_t, BlendModes_Count - 1>{}));

// A kernel blends a layer pixel word onto a canvas pixel word and returns the result word.
template <class L>
using BlendKernel = typename L::I (*)(typename L::I prevWord, typename L::I inWord);

template <class L, class... Rules>
constexpr std::array<BlendKernel<L>, sizeof...(Rules) + 1> MakeKernels(RuleList<Rules...>) {
    return {&Normal<L>, &Blend<L, Rules>...};
}

// Index 0 is Normal, index v the kernel of BlendModes value v.
template <class L>
inline constexpr std::array<BlendKernel<L>, BlendModes_Count> kModeKernels =
    MakeKernels<L>(ModeRules{});

// The index of a BlendModes value in the kernel tables, and the one place that decides what a
// value outside the list blends as: the value itself for 1..18, and 0 (Normal, the compositing
// step without the clear test) for 0 and every value outside 1..18. mode - 1 taken as unsigned is
// at most 17 exactly for 1..18; 0 wraps to the top.
inline uint32_t KernelIndex(int32_t mode) {
    const uint32_t afterNormal = static_cast<uint32_t>(mode) - 1u;
    return afterNormal < ModeRules::kCount ? afterNormal + 1 : 0;
}

template <class L>
BlendKernel<L> KernelFor(int32_t mode) {
    return kModeKernels<L>[KernelIndex(mode)];
}

}  // namespace pixcomp::blend

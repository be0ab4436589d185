// The names of the 19 blend modes, in BlendModes order (from the boundary's list of modes), and
// how one is read from text (a command line).
#pragma once

#include <pixcomp/abi.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pixcomp::documents {

#define PIXCOMP_TOOL_MODE_NAME(name, value) #name,
inline constexpr std::array<std::string_view, BlendModes_Count> kBlendModeNames = {
    PIXCOMP_BLEND_MODES(PIXCOMP_TOOL_MODE_NAME)};
#undef PIXCOMP_TOOL_MODE_NAME

// A name in any letter case, its words joined by hyphens or not ("color-dodge", "ColorDodge"),
// or any signed 32-bit number, since the library accepts every value.
std::optional<BlendModes> ParseBlendMode(std::string_view text);

// The name of a mode, or "Normal (as N)" for a number outside the 19.
std::string BlendModeName(BlendModes mode);

// "Normal, Multiply, ..., Divide": for the message that rejects an unknown name.
std::string BlendModeList();

}  // namespace pixcomp::documents

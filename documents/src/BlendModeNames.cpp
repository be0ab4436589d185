#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Numbers.h>

#include <algorithm>
#include <cctype>

namespace pixcomp::documents {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<BlendModes> ParseBlendMode(std::string_view text) {
    for (size_t mode = 0; mode < kBlendModeNames.size(); ++mode) {
        if (EqualIgnoringCase(text, kBlendModeNames[mode])) return static_cast<BlendModes>(mode);
    }
    if (const auto number = ParseInt32(text)) return number.value;
    return std::nullopt;
}

std::string BlendModeName(BlendModes mode) {
    if (mode >= 0 && mode < BlendModes_Count) return std::string(kBlendModeNames[mode]);
    return "Normal (as " + std::to_string(mode) + ")";
}

std::string BlendModeList() {
    std::string list;
    for (std::string_view name : kBlendModeNames) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

}  // namespace pixcomp::documents

/*
 * Translates blend modes to and from text through one shared table, kBlendModeNames. A name's
 * index in that table is its mode's value in both directions, so the table's order must match the
 * values of BlendModes. Parsing tries the names first and falls back to a number.
 */
#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Numbers.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace pixcomp::documents {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // A plain char can be negative for bytes above 127, which tolower does not accept; hence
        // the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// `text` without the hyphens that join two words ("color-dodge" is "colordodge"); a hyphen
// elsewhere stays, so that no sign or stray dash reads as a name.
std::string WithoutJoiningHyphens(std::string_view text) {
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bounds come first, so neither neighbour is read past the ends: "-1" keeps its
        // hyphen.
        const bool joining = text[i] == '-' && i > 0 && i + 1 < text.size() &&
                             std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
                             std::isalpha(static_cast<unsigned char>(text[i + 1]));
        if (!joining) joined.push_back(text[i]);
    }
    return joined;
}

}  // namespace

std::optional<BlendModes> ParseBlendMode(std::string_view text) {
    const std::string name = WithoutJoiningHyphens(text);
    for (size_t mode = 0; mode < kBlendModeNames.size(); ++mode) {
        if (EqualIgnoringCase(name, kBlendModeNames[mode])) return static_cast<BlendModes>(mode);
    }
    // Takes the untouched text with no range check here; BlendModeName covers values outside the
    // table.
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

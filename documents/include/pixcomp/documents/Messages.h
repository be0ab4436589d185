// The words the readers, the merge and the tool share in their messages, kept in one place so
// that a failure reads alike wherever it is found and always stays on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pixcomp::documents {

// `text` with every control character shown as '?', for a message that names what a file or a
// command line holds: a failure stays one line whatever an entry, attribute or argument holds.
std::string Printable(std::string_view text);

// `text` printable and between single quotes: 'TEXT'.
std::string Quoted(std::string_view text);

// "WHAT is out of range (LIMITS)", for a number that a value cannot hold.
std::string OutOfRange(std::string_view what, std::string_view limits);
// The limits of a signed 32-bit integer, for OutOfRange.
inline constexpr std::string_view kInt32Limits =
    "a 32-bit integer goes from -2147483648 to 2147483647";

// Why an image or canvas of `size` ("W x H") holding `pixels` pixels is too large.
std::string PixelLimitReason(uint64_t pixels, const std::string& size);

}  // namespace pixcomp::documents

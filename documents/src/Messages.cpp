/*
 * Builds the wording that error messages share, so that text taken from a document is shown
 * without control characters.
 */
#include <pixcomp/documents/Image.h>
#include <pixcomp/documents/Messages.h>

namespace pixcomp::documents {

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and turn into '?'. With it they pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return shown;
}

// Built by appending: GCC 12 warns falsely about a literal + std::string (-Wrestrict).
std::string Quoted(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(Printable(text));
    quoted.push_back('\'');
    return quoted;
}

// `what` is used as given, so callers quote any untrusted part first.
std::string OutOfRange(std::string_view what, std::string_view limits) {
    std::string text(what);
    text.append(" is out of range (").append(limits).append(")");
    return text;
}

std::string PixelLimitReason(uint64_t pixels, const std::string& size) {
    return size + " is " + std::to_string(pixels) + " pixels, more than the " +
           std::to_string(kMaxPixels) +
           " that the library's FlipTextureY takes (it counts bytes in a signed 32-bit integer)";
}

}  // namespace pixcomp::documents

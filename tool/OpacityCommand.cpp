/*
 * Scales the alpha of one image by a factor from the command line. RunOpacity reads the paths and
 * the number, then leaves the change itself to a callback given to RewriteImage.
 */
#include "CommandLine.h"
#include "Commands.h"

namespace pixcomp::tool {
namespace {

int RunOpacity(Arguments& arguments) {
    const FilesAndOutput files = ReadFilesAndOutput(arguments, 2, true);
    // The factor is the second positional, after the image. It is read before RewriteImage is
    // called, so a malformed number ends the command before that work begins.
    const float factor = ReadFloat("FACTOR", files.positionals[1]);
    // The callback holds the factor by reference, so it has to run before RunOpacity returns.
    RewriteImage(
        files.positionals[0], files.output,
        [&](const PixcompLibrary& library, Image& image) { library.AddOpacity(image, factor); });
    return kExitSuccess;
}

}  // namespace

const Command kOpacityCommand = {
    "opacity", "scale an image's alpha (AddOpacity)",
    "Usage: pixcomp opacity IN.png FACTOR -o OUT.png\n"
    "\n"
    "Scales the alpha of every pixel of IN.png by FACTOR with the library's AddOpacity and writes\n"
    "the result to OUT.png; red, green and blue stay as they are. The new alpha is alpha x FACTOR\n"
    "truncated toward zero and held to 0..255: 0.5 turns 255 into 127, and 2 turns 128 into 255.\n"
    "FACTOR is any finite number (nan and inf are refused). A negative FACTOR is applied as\n"
    "given, not refused: every product is then 0 or below and is held to 0, so it clears every\n"
    "alpha exactly as 0 does. FACTOR is written in decimal (0.5, 5e-1); a non-zero FACTOR too\n"
    "small for a float is refused as out of range. IN.png may be - for standard input.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.png  the result (required; - for standard output)\n"
    "  -h, --help            this help\n"
    "\n"
    "Example: pixcomp opacity layer.png 0.5 -o layer-half.png\n",
    RunOpacity};

}  // namespace pixcomp::tool

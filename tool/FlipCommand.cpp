/*
 * Turns one image upside down: RunFlip takes an input path and an output, then hands RewriteImage
 * a callback that reverses the rows.
 */
#include "CommandLine.h"
#include "Commands.h"

namespace pixcomp::tool {
namespace {

int RunFlip(Arguments& arguments) {
    const FilesAndOutput files = ReadFilesAndOutput(arguments, 1, true);
    RewriteImage(files.positionals[0], files.output,
                 [](const PixcompLibrary& library, Image& image) {
                     // The raw pointer carries no size, so width and height must describe this
                     // very buffer. Reversing rows changes neither of them.
                     library.FlipTextureY(image.pixels.data(), image.width, image.height);
                 });
    return kExitSuccess;
}

}  // namespace

const Command kFlipCommand = {
    "flip", "turn an image upside down (FlipTextureY)",
    "Usage: pixcomp flip IN.png -o OUT.png\n"
    "\n"
    "Reverses the order of the rows of IN.png in place with the library's FlipTextureY and\n"
    "writes the result to OUT.png. IN.png may be - for standard input.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.png  the flipped image (required; - for standard output)\n"
    "  -h, --help            this help\n"
    "\n"
    "Example: pixcomp flip sprite.png -o sprite-flipped.png\n",
    RunFlip};

}  // namespace pixcomp::tool

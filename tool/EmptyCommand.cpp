/*
 * Asks the library whether one image is fully transparent and gives the answer twice, as a printed
 * line and as the exit status, so a shell can branch on it without parsing text.
 */
#include <cstdio>

#include "CommandLine.h"
#include "Commands.h"
#include "PixcompLibrary.h"

namespace pixcomp::tool {

namespace {

int RunEmpty(Arguments& arguments) {
    // Taking element 0 relies on the count of 1 passed here.
    const std::string input = ReadFilesWithoutOutput(arguments, 1, "empty")[0];
    const Image image = ReadInput(input);
    const PixcompLibrary library(LibraryPath());
    const std::string name = InputName(input);
    const bool empty = LibraryCall(name, [&] { return library.IsEmptyImage(image); });
    std::printf("%s: %s\n", name.c_str(), empty ? "empty" : "not empty");
    // "Not empty" is an answer and not a failure, but its status is non-zero, so a script's &&
    // stops there.
    return empty ? kExitSuccess : kExitNotEmpty;
}

}  // namespace

const Command kEmptyCommand = {
    "empty", "tell whether an image is fully transparent (IsEmptyImage)",
    "Usage: pixcomp empty IN.png\n"
    "\n"
    "Asks the library's IsEmptyImage whether every pixel of IN.png has alpha 0 (colour does not\n"
    "count) and prints \"IN.png: empty\" or \"IN.png: not empty\". IN.png may be - for standard\n"
    "input, then named \"standard input\".\n"
    "\n"
    "Exit status: 0 when empty, 1 when not, 2 on failure.\n"
    "\n"
    "Options:\n"
    "  -h, --help  this help\n"
    "\n"
    "Example: pixcomp empty layer.png && echo nothing to import\n",
    RunEmpty};

}  // namespace pixcomp::tool

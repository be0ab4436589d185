/*
 * Prints the number and name of each blend mode, taken from the library's count and the shared
 * name function, so there is no second list to maintain.
 */
#include <pixcomp/documents/BlendModeNames.h>

#include <cstdio>

#include "CommandLine.h"
#include "Commands.h"

namespace pixcomp::tool {

using namespace documents;

namespace {

int RunModes(Arguments& arguments) {
    ReadFilesWithoutOutput(arguments, 0, "modes");
    // Modes are counted up as plain integers, which relies on their values running from 0 without
    // gaps.
    for (BlendModes mode = 0; mode < BlendModes_Count; ++mode) {
        std::printf("%d %s\n", mode, BlendModeName(mode).c_str());
    }
    return kExitSuccess;
}

}  // namespace

const Command kModesCommand = {
    "modes", "list the 19 blend modes, value and name",
    "Usage: pixcomp modes\n"
    "\n"
    "Prints the blend modes of the library, one a line: the value that BlendModes gives it and\n"
    "its name, as `merge --mode` takes either.\n"
    "\n"
    "Options:\n"
    "  -h, --help  this help\n"
    "\n"
    "Example: pixcomp modes | grep -i light\n",
    RunModes};

}  // namespace pixcomp::tool

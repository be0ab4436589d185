/*
 * Writes a sheet showing each blend mode and prints a legend that locates its tiles. The legend
 * takes its positions from demo::TileOf, the same function that places the tiles in the merge, so
 * the two agree as long as both go through it.
 */
#include <pixcomp/documents/BlendModeNames.h>

#include <cstdio>

#include "CommandLine.h"
#include "Commands.h"
#include "DemoSheet.h"
#include "Output.h"

namespace pixcomp::tool {

using namespace documents;

namespace {

// A relative name, so the sheet lands in the current directory when no -o is given.
constexpr const char* kDefaultSheet = "blend-modes.png";

void PrintLegend(std::FILE* report, const std::string& path) {
    std::fprintf(report, "%s: %d x %d pixels, %d tiles of %d x %d, one per blend mode\n",
                 path.c_str(), demo::kSheetWidth, demo::kSheetHeight, BlendModes_Count,
                 demo::kTileSize, demo::kTileSize);
    std::fprintf(report,
                 "each tile: the bar layer merged with its mode over the ramp backdrop; in the\n"
                 "clear top-left corner every mode but Normal shows the layer pixel unchanged\n");
    std::fprintf(report, "mode  name        column row  pixels (left,top)-(right,bottom)\n");
    for (BlendModes mode = 0; mode < BlendModes_Count; ++mode) {
        // Both corners are inclusive, hence the - 1 below. Mode 7 is in column 2, row 1 (both
        // counted from 0); its tile starts at (152,92) and ends at (215,155).
        const demo::TileOrigin origin = demo::TileOf(mode);
        std::fprintf(report, "%4d  %-11s %6d %3d  (%d,%d)-(%d,%d)\n", mode,
                     BlendModeName(mode).c_str(), mode % demo::kColumns, mode / demo::kColumns,
                     origin.column, origin.row, origin.column + demo::kTileSize - 1,
                     origin.row + demo::kTileSize - 1);
    }
}

int RunDemo(Arguments& arguments) {
    // A count of 0 refuses any positional, and -o may be left out because a default name follows.
    FilesAndOutput files = ReadFilesAndOutput(arguments, 0, false);
    const std::string path = files.output.empty() ? kDefaultSheet : files.output;
    Output output(path);
    const PixcompLibrary library(LibraryPath());
    WritePng(output, demo::ContactSheet(library, output.Name()));
    // Printed after WritePng returns, so a merge or write that throws leaves no legend for a sheet
    // that was not written.
    PrintLegend(output.Report(), output.Name());
    return kExitSuccess;
}

}  // namespace

// The extern declaration in Commands.h gives this const object external linkage. The help spells
// out the mode count, the bar count and the default name, so changes to those constants must be
// repeated here.
const Command kDemoCommand = {
    "demo", "write a contact sheet of all 19 blend modes",
    "Usage: pixcomp demo [-o FILE.png]\n"
    "\n"
    "Needs no input: builds a backdrop (an opaque colour ramp with a clear corner) and a layer\n"
    "(eight colour bars whose alpha falls from top to bottom) in memory, merges the layer over\n"
    "the backdrop once per blend mode with the library's MergeTextures, all 19 tiles in one\n"
    "call, and writes the sheet to FILE.png (default blend-modes.png; - for standard output).\n"
    "Tiles run in BlendModes order, left to right and then top to bottom, each with its mode's\n"
    "name under it; the legend on standard output also names each tile's mode and position.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE.png  where the sheet goes\n"
    "  -h, --help             this help\n"
    "\n"
    "Example: pixcomp demo -o /tmp/modes.png\n",
    RunDemo};

}  // namespace pixcomp::tool

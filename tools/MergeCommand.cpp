/*
 * Carries out the merge subcommand, from its arguments to the written image and the printed canvas
 * line. An OpenRaster document is handed on at once; otherwise the arguments become one request
 * per file, in bottom-to-top order. The PNGs are all read before the library is loaded, opacities
 * are applied to the decoded images, and MergeLayers gets pointers to them. The help text is built
 * at start-up, because its list of modes is wrapped to fit.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BlendModeNames.h"
#include "CommandLine.h"
#include "Commands.h"
#include "DocumentMerge.h"
#include "Merge.h"
#include "Png.h"

namespace pixcomp::tool {
namespace {

// One layer as the command line gives it: the options read since the previous file.
struct LayerRequest {
    std::string file;
    int32_t x = 0;
    int32_t y = 0;
    BlendModes mode = BlendModes_Normal;
    // Empty means that AddOpacity is not called for this layer.
    std::optional<float> opacity;
    OnceOnly options{" for one layer"};
};

struct MergeRequest {
    std::string output;
    std::vector<LayerRequest> layers;
};

// True when the next argument was a layer option; it is stored in `layer`.
bool ReadLayerOption(Arguments& arguments, LayerRequest& layer) {
    if (auto mode = arguments.Value("", "--mode")) {
        // Marked before the value is parsed, so a repeated --mode is refused as a repeat even if
        // its value is also bad.
        layer.options.Mark("--mode");
        const auto parsed = ParseBlendMode(*mode);
        if (!parsed) {
            throw UsageError("unknown blend mode '" + *mode + "'; valid modes are " +
                             BlendModeList() + ", or a number");
        }
        layer.mode = *parsed;
    } else if (auto at = arguments.Value("", "--at")) {
        layer.options.Mark("--at");
        std::tie(layer.x, layer.y) = ReadPoint("--at", *at);
    } else if (auto opacity = arguments.Value("", "--opacity")) {
        layer.options.Mark("--opacity");
        layer.opacity = ReadFloat("--opacity", *opacity);
    } else {
        // Nothing was consumed, so the caller can still take the argument as an unknown option or
        // a file.
        return false;
    }
    return true;
}

MergeRequest ReadMergeRequest(Arguments& arguments) {
    MergeRequest request;
    LayerRequest next;
    bool nextHasOptions = false;
    OnceOnly options;
    while (!arguments.Done()) {
        if (auto output = arguments.Value("-o", "--output")) {
            options.Mark(kOutputOption);
            request.output = *output;
        } else if (ReadLayerOption(arguments, next)) {
            nextHasOptions = true;
        } else if (arguments.AtOption()) {
            throw UsageError("unknown option '" + arguments.Next() + "'");
        } else if (!arguments.Done()) {
            next.file = arguments.Next();
            // The exchange stores the finished layer and leaves a default one, once-only marks
            // included, so nothing carries over: in --mode multiply a.png b.png, a.png gets
            // multiply and b.png gets Normal at 0,0.
            request.layers.push_back(std::exchange(next, {}));
            nextHasOptions = false;
        }
    }
    // For a.png --at 4,2 the flag is still set here, and the position would otherwise be lost
    // silently.
    if (nextHasOptions) throw UsageError("layer options after the last file apply to no layer");
    const std::string standardInput = kStandardInputPath;
    // Standard input can be read through only once, so a second - would get no data; naming an
    // ordinary file twice is allowed.
    if (std::ranges::count(request.layers, standardInput, &LayerRequest::file) > 1) {
        throw UsageError("standard input (-) can be only one of the layers");
    }
    if (request.layers.empty()) throw UsageError("no layer files given");
    if (request.output.empty()) throw UsageError("missing -o OUT.png");
    return request;
}

// Wrapped help lines end by column 90; an option's text starts in column 15 and continues there.
constexpr size_t kHelpWidth = 90;
constexpr size_t kOptionTextColumn = 15;

// The words of `text` filled into lines, the first one starting at `column` and each further one
// indented to it.
std::string WrapWords(const std::string& text, size_t column) {
    std::string wrapped;
    // Counts the columns taken on the current line, including the label the caller has already put
    // before the first word.
    size_t lineLength = column;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (wrapped.empty()) {
            // the first word starts the first line, whatever its length
        } else if (lineLength + 1 + word.size() <= kHelpWidth) {
            // Reaching column 90 exactly still fits: at 79 used columns, a word of 10 gives 79 + 1
            // + 10 = 90 and stays, while at 80 it moves to the next line. A word too long for a
            // line is never split.
            wrapped += ' ';
            ++lineLength;
        } else {
            wrapped += '\n' + std::string(column, ' ');
            lineLength = column;
        }
        wrapped += word;
        lineLength += word.size();
    }
    return wrapped;
}

int RunMerge(Arguments& arguments) {
    if (const auto document = ReadDocumentRequest(arguments)) return RunDocumentMerge(*document);
    const MergeRequest request = ReadMergeRequest(arguments);
    Output output(request.output);
    std::vector<Image> images;
    images.reserve(request.layers.size());
    for (const LayerRequest& layer : request.layers) images.push_back(ReadPng(layer.file));

    const PixcompLibrary library(LibraryPath());
    std::vector<Layer> layers;
    for (size_t i = 0; i < images.size(); ++i) {
        const LayerRequest& wanted = request.layers[i];
        const std::string name = InputName(wanted.file);
        if (wanted.opacity) {
            // Changes the decoded copy in place; a file named twice is decoded twice, so its other
            // layer keeps its own alpha.
            LibraryCall(name, [&] { library.AddOpacity(images[i], *wanted.opacity); });
        }
        // The layer points into images, which is full by now and must not grow or move until
        // MergeLayers returns.
        layers.push_back({name, &images[i], wanted.x, wanted.y, wanted.mode});
    }
    const Canvas canvas = MergeLayers(library, layers, {}, output.Name());
    WritePng(output, canvas.image);
    // Comes after WritePng, which commits, so the line is printed only for an image that is in
    // place.
    PrintCanvas(output, canvas);
    return kExitSuccess;
}

// The help's --mode paragraph names every mode from the one list of modes, so it is put together
// and wrapped when the tool starts.
const std::string kMergeHelp =
    "Usage: pixcomp merge -o OUT.png [LAYER-OPTIONS] FILE.png [[LAYER-OPTIONS] FILE.png]...\n"
    "\n"
    "Merges the layers with the library's MergeTextures, the first file at the bottom, and\n"
    "writes the canvas, the smallest rectangle that covers every layer, to OUT.png. Pixels the\n"
    "layers do not cover stay (0, 0, 0, 0). Prints the canvas rectangle. One FILE may be - for\n"
    "standard input. Each option is given at most once (once per layer for layer options).\n"
    "\n"
    "Layer options apply to the one file that follows them:\n"
    "  --mode M     " +
    WrapWords("blend mode, default Normal: a name in any letter case (" + BlendModeList() +
                  ") or its number 0 to " + std::to_string(BlendModes_Count - 1) +
                  "; other numbers blend as Normal, as in the library",
              kOptionTextColumn) +
    "\n"
    "  --at X,Y     where the layer's bottom-left pixel goes, default 0,0; X and Y are 32-bit\n"
    "               integers and may be negative (--at -4,2)\n"
    "  --opacity F  scale the layer's alpha by F first (AddOpacity, see pixcomp opacity --help;\n"
    "               a negative F clears the layer's alpha)\n"
    "\n"
    "Coordinates: x grows to the right and y grows upward, as in the editor. A layer at X,Y\n"
    "covers x from X to X + width - 1 and y from Y to Y + height - 1, its top row (the PNG's\n"
    "first row) at the highest y. The canvas is written top row first like any PNG, so a layer\n"
    "placed higher appears nearer the top of OUT.png.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.png  the merged image (required; - for standard output, and the canvas\n"
    "                        line then goes to standard error)\n"
    "  -h, --help            this help\n"
    "\n"
    "Example: pixcomp merge -o out.png base.png --mode multiply --at 4,2 shade.png\n"
    "         prints: out.png: canvas x=0 y=0 width=... height=...\n" +
    DocumentMergeHelp();

}  // namespace

// Keeps a pointer into kMergeHelp, which is therefore defined above it in this file and so
// initialised first.
const Command kMergeCommand = {"merge",
                               "merge PNG layers, or an OpenRaster document, into one image "
                               "(MergeTextures)",
                               kMergeHelp.c_str(), RunMerge};

}  // namespace pixcomp::tool

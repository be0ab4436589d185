#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Merge.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Workers.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "DocumentMerge.h"
#include "Output.h"

namespace pixcomp::tool {

using namespace documents;

namespace {

bool IsDocumentName(const std::string& file) {
    constexpr std::string_view kExtension = ".ora";
    if (file.size() <= kExtension.size()) return false;
    return std::equal(
        kExtension.begin(), kExtension.end(), file.end() - kExtension.size(),
        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// One layer as the command line gives it: the options read since the previous file.
struct LayerRequest {
    std::string file;
    int32_t x = 0;
    int32_t y = 0;
    BlendModes mode = BlendModes_Normal;
    std::optional<float> opacity;
    OnceOnly options{" for one layer"};
};

struct MergeRequest {
    std::string output;
    std::vector<LayerRequest> layers;
    PngWriting writing;  // its jobs also decode the layers
};

// The merge's command line as one reading of it finds it, before it is known whether it merges
// PNG layers or a document: layer options and files in their order, their values still unread,
// so that each kind of merge then tells its own mistakes in the order they were given.
struct MergeArguments {
    struct Item {
        std::string option;  // "--mode", "--at", "--opacity" or "--list"; empty for a file
        std::string text;    // the option's value, or the file

        bool IsFile() const { return option.empty(); }
        bool IsLayerOption() const { return !IsFile() && option != kListOption; }
    };
    static constexpr const char* kListOption = "--list";

    std::optional<std::string> output;
    PngWriting writing;
    std::vector<Item> items;
    // The first option the merge does not know. Reading stops there: only a layer merge can be
    // meant, and it fails there.
    std::optional<std::string> unknown;

    bool Lists() const {
        return std::ranges::any_of(items,
                                   [](const Item& item) { return item.option == kListOption; });
    }
};

// The options that belong to the layer after them.
constexpr std::array<std::string_view, 3> kLayerOptions = {"--mode", "--at", "--opacity"};

std::optional<MergeArguments::Item> LayerOption(Arguments& arguments) {
    for (std::string_view name : kLayerOptions) {
        if (auto value = arguments.Value("", name)) return {{std::string(name), *value}};
    }
    return std::nullopt;
}

MergeArguments ScanMergeArguments(Arguments& arguments) {
    MergeArguments scanned;
    OnceOnly options;
    while (!arguments.Done()) {
        if (auto output = ReadOutputOption(arguments, options)) {
            scanned.output = *output;
        } else if (ReadWritingOption(arguments, options, scanned.writing)) {
            // read into scanned.writing
        } else if (arguments.Flag("", MergeArguments::kListOption)) {
            scanned.items.push_back({MergeArguments::kListOption, ""});
        } else if (auto option = LayerOption(arguments)) {
            scanned.items.push_back(*option);
        } else if (arguments.AtOption()) {
            scanned.unknown = arguments.Next();
            break;
        } else if (!arguments.Done()) {
            scanned.items.push_back({"", arguments.Next()});
        }
    }
    return scanned;
}

// Stores the layer option `item` in `layer`.
void ReadLayerOption(const MergeArguments::Item& item, LayerRequest& layer) {
    layer.options.Mark(item.option);
    if (item.option == "--mode") {
        const auto parsed = ParseBlendMode(item.text);
        if (!parsed) {
            throw UsageError("unknown blend mode " + Quoted(item.text) + "; valid modes are " +
                             BlendModeList() + ", or a number");
        }
        layer.mode = *parsed;
    } else if (item.option == "--at") {
        std::tie(layer.x, layer.y) = ReadPoint("--at", item.text);
    } else {
        layer.opacity = ReadFloat("--opacity", item.text);
    }
}

MergeRequest ReadMergeRequest(const MergeArguments& scanned) {
    MergeRequest request;
    request.output = scanned.output.value_or("");
    request.writing = scanned.writing;
    LayerRequest next;
    bool nextHasOptions = false;
    for (const MergeArguments::Item& item : scanned.items) {
        if (item.option == MergeArguments::kListOption) {
            // Only a document is listed: a layer merge knows no --list.
            throw UsageError("unknown option " + Quoted(item.option));
        } else if (item.IsLayerOption()) {
            ReadLayerOption(item, next);
            nextHasOptions = true;
        } else {
            next.file = item.text;
            request.layers.push_back(std::exchange(next, {}));
            nextHasOptions = false;
        }
    }
    if (scanned.unknown) throw UsageError("unknown option " + Quoted(*scanned.unknown));
    if (nextHasOptions) throw UsageError("layer options after the last file apply to no layer");
    const std::string standardInput = kStandardInputPath;
    if (std::ranges::count(request.layers, standardInput, &LayerRequest::file) > 1) {
        throw UsageError("standard input (-) can be only one of the layers");
    }
    if (request.layers.empty()) throw UsageError("no layer files given");
    if (request.output.empty()) throw UsageError("missing -o OUT.png");
    return request;
}

DocumentRequest ReadDocumentRequest(const MergeArguments& scanned) {
    std::vector<std::string> files;
    bool layerOptions = false;
    for (const MergeArguments::Item& item : scanned.items) {
        if (item.IsFile()) files.push_back(item.text);
        layerOptions |= item.IsLayerOption();
    }
    if (files.size() != 1 || !IsDocumentName(files.front())) {
        throw UsageError(scanned.Lists()
                             ? "--list takes one OpenRaster document (FILE.ora) and nothing else"
                             : "an OpenRaster document is merged alone: give one FILE.ora and no "
                               "other layer");
    }
    if (layerOptions) {
        throw UsageError(
            "--mode, --at and --opacity do not apply to an OpenRaster document, "
            "whose stack.xml places its layers");
    }
    const bool list = scanned.Lists();
    if (list && scanned.output) throw UsageError("--list writes no image: give -o or --list");
    if (!list && !scanned.output) throw UsageError("missing -o OUT.png");
    return {files.front(), scanned.output.value_or(""), list, scanned.writing};
}

// The merge's command line read once: a document merge when it names an OpenRaster document or
// asks for --list (and knows every option), else a merge of PNG layers.
std::variant<MergeRequest, DocumentRequest> ReadMergeCommand(Arguments& arguments) {
    const MergeArguments scanned = ScanMergeArguments(arguments);
    const bool names = std::ranges::any_of(scanned.items, [](const MergeArguments::Item& item) {
        return item.IsFile() && IsDocumentName(item.text);
    });
    if (scanned.unknown || (!names && !scanned.Lists())) return ReadMergeRequest(scanned);
    return ReadDocumentRequest(scanned);
}

// Wrapped help lines end by column 90; an option's text starts in column 15 and continues there.
constexpr size_t kHelpWidth = 90;
constexpr size_t kOptionTextColumn = 15;

// The words of `text` filled into lines, the first one starting at `column` and each further one
// indented to it.
std::string WrapWords(const std::string& text, size_t column) {
    std::string wrapped;
    size_t lineLength = column;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (wrapped.empty()) {
            // the first word starts the first line, whatever its length
        } else if (lineLength + 1 + word.size() <= kHelpWidth) {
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

// Every layer's file decoded by `jobs` threads, a few ahead of the one stored, the first failure
// in the order given reported as a plain loop would report it.
std::vector<Image> ReadInputs(const std::vector<LayerRequest>& layers, int jobs) {
    std::vector<Image> images;
    images.reserve(layers.size());
    OrderedWork<Image> work(jobs, 2 * size_t(jobs));
    for (const LayerRequest& layer : layers) {
        if (work.Full()) images.push_back(work.Take());
        work.Submit([&layer] { return ReadInput(layer.file); });
    }
    while (!work.Empty()) images.push_back(work.Take());
    ReleaseDecodeBuffers();  // what this thread decoded itself
    return images;
}

int RunLayerMerge(const MergeRequest& request) {
    Output output(request.output, request.writing);
    std::vector<Image> images = ReadInputs(request.layers, request.writing.jobs);

    const PixcompLibrary library(LibraryPath());
    std::vector<Layer> layers;
    for (size_t i = 0; i < images.size(); ++i) {
        const LayerRequest& wanted = request.layers[i];
        const std::string name = InputName(wanted.file);
        if (wanted.opacity) {
            LibraryCall(name, [&] { library.AddOpacity(images[i], *wanted.opacity); });
        }
        layers.push_back({name, &images[i], wanted.x, wanted.y, wanted.mode});
    }
    const Canvas canvas = MergeLayers(library, layers, {}, output.Name());
    images = {};  // the layers are let go before the canvas is written
    WritePng(output, canvas.image);
    PrintCanvas(output, canvas);
    return kExitSuccess;
}

int RunMerge(Arguments& arguments) {
    auto request = ReadMergeCommand(arguments);
    if (const auto* document = std::get_if<DocumentRequest>(&request)) {
        return RunDocumentMerge(*document);
    }
    return RunLayerMerge(std::get<MergeRequest>(request));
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
    "  --compression C       how OUT.png is compressed: fast, default (about as small as a\n"
    "                        zlib level of 6, several times faster) or small, or a zlib level\n"
    "                        from 0 (stored) to 9; the pixels are the same at every setting\n"
    "  --jobs N              threads that decode the layers and write OUT.png, from 1 to " +
    std::to_string(kMaxJobs) +
    ";\n"
    "                        default the cores the process may use\n"
    "  -h, --help            this help\n"
    "\n"
    "Example: pixcomp merge -o out.png base.png --mode multiply --at 4,2 shade.png\n"
    "         prints: out.png: canvas x=0 y=0 width=... height=...\n" +
    DocumentMergeHelp();

}  // namespace

const Command kMergeCommand = {"merge",
                               "merge PNG layers, or an OpenRaster document, into one image "
                               "(MergeTextures)",
                               kMergeHelp.c_str(), RunMerge};

}  // namespace pixcomp::tool

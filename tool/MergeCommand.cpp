#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Documents.h>
#include <pixcomp/documents/Merge.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/OpenRaster.h>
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

// A file that holds a layered document, by its content or its name. Standard input is looked
// at only once the merge reads it (RunLayerMerge), after the output is opened.
bool IsDocument(const std::string& file) {
    return file != kStandardInputPath && FormatOfFile(file).has_value();
}

// One layer as the command line gives it: the options read since the previous file.
struct LayerRequest {
    std::string file;
    int32_t x = 0;
    int32_t y = 0;
    BlendModes mode = BlendModes_Normal;
    std::optional<float> opacity;
    OnceOnly options{" for one layer"};
    bool hasOptions = false;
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
        std::string option;  // a layer option, a document option; empty for a file
        std::string text;    // the option's value, or the file

        bool IsFile() const { return option.empty(); }
        bool IsLayerOption() const {
            return !IsFile() && option != kListOption && option != kJsonOption &&
                   option != kUnknownModeOption;
        }
    };
    static constexpr const char* kListOption = "--list";
    static constexpr const char* kJsonOption = "--json";
    static constexpr const char* kUnknownModeOption = "--unknown-mode";

    std::optional<std::string> output;
    PngWriting writing;
    std::vector<Item> items;
    // The first option the merge does not know. Reading stops there: only a layer merge can be
    // meant, and it fails there.
    std::optional<std::string> unknown;

    bool Has(std::string_view option) const {
        return std::ranges::any_of(items, [&](const Item& item) { return item.option == option; });
    }
    bool Lists() const { return Has(kListOption); }
    // An option that only a document's merge takes.
    std::optional<std::string> DocumentOption() const {
        for (const Item& item : items) {
            if (!item.IsFile() && !item.IsLayerOption()) return item.option;
        }
        return std::nullopt;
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
        } else if (arguments.Flag("", MergeArguments::kJsonOption)) {
            scanned.items.push_back({MergeArguments::kJsonOption, ""});
        } else if (auto unknown = arguments.Value("", MergeArguments::kUnknownModeOption)) {
            scanned.items.push_back({MergeArguments::kUnknownModeOption, *unknown});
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

// A mode as --mode takes it: the library's name or number, or the op a document names it by
// (svg:multiply), so that a layer copied out of a document merges as it did there.
BlendModes ReadMode(const std::string& text) {
    if (const auto mode = ParseBlendMode(text)) return *mode;
    if (const auto mode = CompositeOpMode(text)) return *mode;
    throw UsageError("unknown blend mode " + Quoted(text) + "; valid modes are " + BlendModeList() +
                     " (words may be joined by hyphens: color-dodge), a " +
                     "number, or an OpenRaster composite-op (svg:multiply)");
}

// Stores the layer option `item` in `layer`.
void ReadLayerOption(const MergeArguments::Item& item, LayerRequest& layer) {
    layer.options.Mark(item.option);
    layer.hasOptions = true;
    if (item.option == "--mode") {
        layer.mode = ReadMode(item.text);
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
        if (!item.IsFile() && !item.IsLayerOption()) {
            // Only a document is listed: a layer merge knows no --list, --json or --unknown-mode.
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

UnknownModes ReadUnknownModes(const std::string& text) {
    if (text == "normal") return UnknownModes::AsNormal;
    if (text == "leave-out") return UnknownModes::LeaveOut;
    throw UsageError("--unknown-mode " + Quoted(text) + " is neither normal nor leave-out");
}

DocumentRequest ReadDocumentRequest(const MergeArguments& scanned) {
    std::vector<std::string> files;
    bool layerOptions = false;
    for (const MergeArguments::Item& item : scanned.items) {
        if (item.IsFile()) files.push_back(item.text);
        layerOptions |= item.IsLayerOption();
    }
    const bool standardInput = files.size() == 1 && files.front() == kStandardInputPath;
    if (files.size() != 1 || (!standardInput && !IsDocument(files.front()))) {
        throw UsageError(scanned.Lists()
                             ? "--list takes one layered document (OpenRaster or Photoshop) and "
                               "nothing else"
                             : "a layered document is merged alone: give one document and no "
                               "other layer");
    }
    if (layerOptions) {
        throw UsageError(
            "--mode, --at and --opacity do not apply to a layered document, which places its "
            "own layers");
    }
    DocumentRequest request{files.front(), scanned.output.value_or(""), scanned.Lists()};
    request.writing = scanned.writing;
    request.json = scanned.Has(MergeArguments::kJsonOption);
    OnceOnly once;
    for (const MergeArguments::Item& item : scanned.items) {
        if (item.IsFile() || item.IsLayerOption()) continue;
        once.Mark(item.option);
        if (item.option == MergeArguments::kUnknownModeOption)
            request.unknown = ReadUnknownModes(item.text);
    }
    if (request.json && !request.list) throw UsageError("--json goes with --list");
    if (request.list && scanned.output)
        throw UsageError("--list writes no image: give -o or --list");
    if (!request.list && !scanned.output) throw UsageError("missing -o OUT.png");
    return request;
}

// The merge's command line read once: a document merge when it names a layered document or
// takes an option only a document's merge takes (and knows every option), else a merge of PNG
// layers.
std::variant<MergeRequest, DocumentRequest> ReadMergeCommand(Arguments& arguments) {
    const MergeArguments scanned = ScanMergeArguments(arguments);
    const bool names = std::ranges::any_of(scanned.items, [](const MergeArguments::Item& item) {
        return item.IsFile() && IsDocument(item.text);
    });
    if (scanned.unknown || (!names && !scanned.DocumentOption())) {
        return ReadMergeRequest(scanned);
    }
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
    std::vector<Image> images =
        InOrder(jobs, layers, [](const LayerRequest& layer) { return ReadInput(layer.file); });
    ReleaseDecodeBuffers();  // what this thread decoded itself
    return images;
}

int RunLayerMerge(const MergeRequest& request) {
    Output output(request.output, request.writing);
    std::vector<Image> images;
    const LayerRequest& first = request.layers.front();
    if (request.layers.size() == 1 && first.file == kStandardInputPath && !first.hasOptions) {
        // Standard input alone may hold a document: known only once it is read.
        std::string bytes = ReadStandardInput();
        if (FormatOfContent(std::string_view(bytes).substr(0, kFormatMarkBytes))) {
            return RunDocumentMerge(output, std::move(bytes), kStandardInputName,
                                    request.writing.jobs);
        }
        images.push_back(DecodeInput(bytes, first.file));
    } else {
        images = ReadInputs(request.layers, request.writing.jobs);
    }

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
    "  or:  pixcomp merge -o OUT.png DOC.ora\n"
    "  or:  pixcomp merge --list DOC.ora\n"
    "\n"
    "Merges the layers with the library's MergeTextures, the first file at the bottom, and\n"
    "writes the canvas, the smallest rectangle that covers every layer, to OUT.png. Pixels the\n"
    "layers do not cover stay (0, 0, 0, 0). Prints the canvas rectangle. One FILE may be - for\n"
    "standard input. Each option is given at most once (once per layer for layer options).\n"
    "\n"
    "Layer options apply to the one file that follows them:\n"
    "  --mode M     " +
    WrapWords("blend mode, default Normal: a name in any letter case (" + BlendModeList() +
                  "), its words joined by hyphens or not (color-dodge), or its number 0 to " +
                  std::to_string(BlendModes_Count - 1) +
                  "; other numbers blend as Normal, as in the library. An OpenRaster " +
                  "composite-op (svg:multiply, see below) names its mode too",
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
    "  --list                with DOC.ora alone: print its layers and stacks as the merge takes\n"
    "                        them, and write no image (see Layered documents below)\n"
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
                               "merge PNG layers, or a layered document, into one image "
                               "(MergeTextures)",
                               kMergeHelp.c_str(), RunMerge};

}  // namespace pixcomp::tool

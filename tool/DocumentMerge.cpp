/*
 * Opens a layered document, turns it into a plan, and either lists that plan or runs it and writes
 * the flattened image. Both ways go through PlanDocument, so a listing describes the same plan a
 * merge would run with the same unknown-mode choice. The opened document stays alive in the caller
 * until its plan has been listed or run. The help text is assembled from prose and from the mode
 * tables of the document formats.
 */
#include "DocumentMerge.h"

#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Documents.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Photoshop.h>

#include <cstdio>
#include <memory>

#include "CommandLine.h"
#include "PixcompLibrary.h"
#include "ToolError.h"

namespace pixcomp::tool {

using namespace documents;

namespace {

std::unique_ptr<OpenedDocument> Open(const std::string& path) {
    // Standard input is read whole into memory first and handed over as bytes; a path is left to
    // OpenDocument.
    if (path == kStandardInputPath) return OpenDocument(ReadStandardInput(), kStandardInputName);
    return OpenDocument(path);
}

// The shared tail of both merge entry points. `name` is the document's name, for planning and
// refusals, while the run itself is given the output's name.
int Flatten(Output& output, const OpenedDocument& opened, const std::string& name,
            UnknownModes unknown, int jobs) {
    const Plan plan = PlanDocument(opened.Get(), name, unknown);
    // Checked before the warnings and the library, so a refused document prints only its refusal
    // and needs no library to be found.
    if (!plan.refusal.empty()) throw ToolError(name, plan.refusal);
    // Warnings go to standard error because standard output may be carrying the PNG.
    for (const std::string& warning : plan.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    const PixcompLibrary library(LibraryPath());
    // The layers are let go as the plan's run ends, before the canvas is written, so that the
    // writer's buffers never stand beside them.
    const Canvas canvas = RunPlan(library, plan, output.Name(), jobs);
    WritePng(output, canvas.image);
    PrintCanvas(output, canvas);
    return kExitSuccess;
}

}  // namespace

int RunDocumentMerge(const DocumentRequest& request) {
    const std::string name = InputName(request.document);
    // Listing opens no output and loads no library. It does not throw on plan.refusal, so a
    // document the merge would refuse can still be listed, with a success status.
    if (request.list) {
        const auto opened = Open(request.document);
        const Plan plan = PlanDocument(opened->Get(), name, request.unknown);
        std::fputs((request.json ? ListPlanJson(plan) : ListPlan(plan)).c_str(), stdout);
        return kExitSuccess;
    }
    // Opened before the document, so a bad destination is reported before a possibly large
    // document is read. The jobs setting serves twice: in `writing` for the PNG writer and below
    // for the run.
    Output output(request.output, request.writing);
    const auto opened = Open(request.document);
    return Flatten(output, *opened, name, request.unknown, request.writing.jobs);
}

// For a caller that already holds the document's bytes and an open output. Passing `bytes` by
// value and moving it on lets the caller give up its buffer rather than keep a second copy.
// Unknown modes are refused here, as no choice is passed in.
int RunDocumentMerge(Output& output, std::string bytes, const std::string& name, int jobs) {
    const auto opened = OpenDocument(std::move(bytes), name);
    return Flatten(output, *opened, name, UnknownModes::Refuse, jobs);
}

std::string DocumentMergeHelp() {
    std::string help =
        "\n"
        "Layered documents:\n"
        "       pixcomp merge [--unknown-mode normal|leave-out] -o OUT.png DOC\n"
        "       pixcomp merge --list [--json] DOC\n"
        "\n"
        "DOC is an OpenRaster (.ora) or Photoshop (.psd, .psb) document, given alone and found\n"
        "by its content (a name without an extension, or - for standard input, works). It is\n"
        "flattened to exactly its image size: each layer, bottom first, goes where --at would\n"
        "put it (x, y are its top-left pixel, y down), clipped to the image; its opacity is\n"
        "applied with AddOpacity; hidden layers and groups are left out, and so is every layer\n"
        "inside a hidden group. A group that is isolated, whose opacity is below full or whose\n"
        "mode is not Normal (or pass through) is merged on its own first and placed as one\n"
        "layer with its mode and opacity; any other group passes its layers through.\n"
        "--list prints every layer and group as the merge takes them, in the document's own\n"
        "coordinates, with why the merge would refuse it; --json prints the same as JSON.\n"
        "A layer or group whose mode the library lacks is refused, unless --unknown-mode says\n"
        "to merge it as Normal or leave it out (one warning line each on standard error).\n"
        "Each OpenRaster composite-op blends with one mode; any other op has no mode:\n";
    // Built from the table itself, so an op added there shows up in the help without an edit here.
    for (const CompositeOp& known : kCompositeOps) {
        char line[48];
        // The std::string temporaries give %s terminated text and live until the call ends. With
        // an op of at most 16 characters, the 48 bytes hold a mode name of up to 27; snprintf
        // would cut a longer line and lose its newline.
        std::snprintf(line, sizeof line, "  %-16s %s\n", std::string(known.op).c_str(),
                      std::string(kBlendModeNames[known.mode]).c_str());
        help += line;
    }
    help +=
        "\n"
        "Photoshop documents: RGB or grayscale, 8 bits per channel (others are refused, naming\n"
        "their depth or colour mode). A layer's opacity byte k is applied as AddOpacity at k/255,\n"
        "its fill opacity after it the same way; hidden layers (flags bit 1) are left out. Its\n"
        "blend key blends with one mode; a group keyed pass passes through (below full opacity\n"
        "it is merged on its own and placed with Normal); any other key isolates the group:\n";
    for (const BlendKey& known : kBlendKeys) {
        // Keys without a mode have nothing for the second column, and *known.mode below needs a
        // value.
        if (!known.mode) continue;
        char line[48];
        // The quotes make a key's trailing space visible, as in 'mul '. They are part of the
        // padded column, so a four-character key takes 6 of its 16 places.
        std::snprintf(line, sizeof line, "  %-16s %s\n",
                      ("'" + std::string(known.key) + "'").c_str(),
                      std::string(kBlendModeNames[*known.mode]).c_str());
        help += line;
    }
    // Unlike the tables above, the figures here are typed into the text and must be kept in step
    // by hand. In the mask formula, a = 200 and m = 128 give (25600 + 127) / 255 = 100; the 127
    // makes the division round to nearest.
    help +=
        "\n"
        "An enabled layer mask m scales each alpha a to (a x m + 127) / 255; a disabled one is\n"
        "not applied. A clipped layer and its base are merged on their own onto the base's\n"
        "rectangle, keep the base's alpha and go on with the base's mode and opacity. Text and\n"
        "smart objects merge from their rendered pixels. Layer effects, adjustment and fill\n"
        "layers, vector masks and clipped groups are refused, naming the layer.\n"
        "\n"
        "Limits: an image or layer of at most 536870911 pixels (a Photoshop side at most 30000,\n"
        "in PSB 300000); groups nested at most 64 deep; stack.xml at most 16 MiB, a layer PNG\n"
        "at most 4 GiB; a stated length beyond the bytes that remain is refused before anything\n"
        "is made from it. A bad document is one line naming it, status 2, nothing written.\n";
    return help;
}

}  // namespace pixcomp::tool

#include "DocumentMerge.h"

#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/OpenRaster.h>

#include <cstdio>

#include "Output.h"
#include "PixcompLibrary.h"
#include "ToolError.h"

namespace pixcomp::tool {

using namespace documents;

int RunDocumentMerge(const DocumentRequest& request) {
    if (request.list) {
        const Archive archive = Archive::Open(request.document);
        const Document document = ReadDocument(archive, HiddenLayers::Read, request.writing.jobs);
        std::fputs(ListDocument(document, request.document).c_str(), stdout);
        return kExitSuccess;
    }
    Output output(request.output, request.writing);
    // The layers are let go before the canvas is written, so that the writer's buffers never
    // stand beside them.
    const Canvas canvas = [&] {
        const Archive archive = Archive::Open(request.document);
        const Document document = ReadDocument(archive, HiddenLayers::Skip, request.writing.jobs);
        const PixcompLibrary library(LibraryPath());
        return FlattenDocument(library, document, output.Name());
    }();
    WritePng(output, canvas.image);
    PrintCanvas(output, canvas);
    return kExitSuccess;
}

std::string DocumentMergeHelp() {
    std::string help =
        "\n"
        "Layered documents:\n"
        "       pixcomp merge -o OUT.png DOC.ora\n"
        "       pixcomp merge --list DOC.ora\n"
        "\n"
        "Flattens an OpenRaster document (FILE.ora, given alone) to exactly its image size:\n"
        "each layer of stack.xml, bottom first, goes where --at would put its PNG (x, y are\n"
        "its top-left pixel, y down), clipped to the image; its opacity is applied with\n"
        "AddOpacity; hidden layers and stacks are left out. A stack whose isolation is\n"
        "isolate, whose opacity is below 1 or whose composite-op is not svg:src-over is\n"
        "merged on its own first and placed as one layer with its op and opacity; any other\n"
        "stack passes its layers through. --list prints the layers as they are merged.\n"
        "Each composite-op blends with one mode; any other op is refused:\n";
    for (const CompositeOp& known : kCompositeOps) {
        char line[48];
        std::snprintf(line, sizeof line, "  %-16s %s\n", std::string(known.op).c_str(),
                      std::string(kBlendModeNames[known.mode]).c_str());
        help += line;
    }
    return help;
}

}  // namespace pixcomp::tool

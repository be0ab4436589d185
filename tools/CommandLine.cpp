/*
 * Reads the arguments of a subcommand with one output and a fixed number of files, and runs one
 * library routine over one image. The argument count is checked only after the whole line is read,
 * so files and -o may come in any order.
 */
#include "CommandLine.h"

#include "Png.h"
#include "ToolError.h"

namespace pixcomp::tool {

FilesAndOutput ReadFilesAndOutput(Arguments& arguments, size_t count, bool needsOutput) {
    FilesAndOutput read;
    OnceOnly options;
    while (!arguments.Done()) {
        if (auto output = arguments.Value("-o", "--output")) {
            options.Mark(kOutputOption);
            read.output = *output;
        } else if (arguments.AtOption()) {
            throw UsageError("unknown option '" + arguments.Next() + "'");
        } else if (!arguments.Done()) {
            read.positionals.push_back(arguments.Next());
        }
    }
    if (read.positionals.size() != count) {
        throw UsageError("expected " + std::to_string(count) + " argument" +
                         (count == 1 ? "" : "s") + ", got " +
                         std::to_string(read.positionals.size()));
    }
    // An empty -o value counts as no -o.
    if (needsOutput && read.output.empty()) throw UsageError("missing -o OUT.png");
    return read;
}

void RewriteImage(const std::string& input, const std::string& output,
                  const std::function<void(const PixcompLibrary&, Image&)>& change) {
    // Opened first, so a refused destination fails before the input is decoded.
    Output out(output);
    Image image = ReadPng(input);
    const PixcompLibrary library(LibraryPath());
    LibraryCall(InputName(input), [&] { change(library, image); });
    WritePng(out, image);
}

}  // namespace pixcomp::tool

/*
 * Turns shared command-line arguments and input into what the subcommands work on, and carries one
 * image from reading through a change to writing. The option readers take at most one option per
 * call and tell the caller whether they did, so a parsing loop tries them before it treats an
 * argument as unknown or positional. The caller's OnceOnly has to live across the whole loop,
 * since it is what remembers the options already met.
 */
#include "CommandLine.h"

#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Output.h"
#include "ToolError.h"

namespace pixcomp::tool {

using namespace documents;

std::string InputName(const std::string& path) {
    return path == kStandardInputPath ? kStandardInputName : path;
}

Image ReadInput(const std::string& path) {
    if (path == kStandardInputPath) return documents::ReadPng(STDIN_FILENO, kStandardInputName);
    return documents::ReadPng(path);
}

std::string ReadStandardInput() {
    std::string bytes;
    char chunk[64 << 10];
    for (;;) {
        // read may return fewer bytes than asked for, so only a count of 0 ends the loop: 100000
        // bytes can come as 65536, then 34464, then 0. errno means something only after a negative
        // count.
        const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
        if (count == 0) return bytes;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            throw ToolError(kStandardInputName,
                            std::string("cannot read: ") + std::strerror(errno));
        }
        // Appending by count keeps zero bytes and leaves out what an earlier, longer read left in
        // the chunk.
        bytes.append(chunk, size_t(count));
    }
}

Image DecodeInput(const std::string& bytes, const std::string& path) {
    // `path` only names the input in messages; the image comes from `bytes` alone.
    return DecodePng(StreamOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                     InputName(path));
}

bool ReadWritingOption(Arguments& arguments, OnceOnly& options, documents::PngWriting& writing) {
    if (auto jobs = arguments.Value("", "--jobs")) {
        // Marked before the value is parsed, so a repeated option is refused as a repeat even if
        // its second value is bad too.
        options.Mark("--jobs");
        const auto parsed = documents::ParseInt32(*jobs);
        // 1 and 1024 are taken, 0 and 1025 refused; `writing` is untouched when this throws.
        if (!parsed || parsed.value < 1 || parsed.value > kMaxJobs) {
            throw UsageError("--jobs " + documents::Quoted(*jobs) +
                             " is not a number of threads from 1 to " + std::to_string(kMaxJobs));
        }
        writing.jobs = parsed.value;
        return true;
    }
    if (auto compression = arguments.Value("", "--compression")) {
        options.Mark("--compression");
        const auto parsed = documents::ParseCompression(*compression);
        if (!parsed) {
            throw UsageError("unknown compression " + documents::Quoted(*compression) +
                             "; give fast, default, small or a level from 0 to 9");
        }
        writing.compression = *parsed;
        return true;
    }
    return false;
}

std::optional<std::string> ReadOutputOption(Arguments& arguments, OnceOnly& options) {
    auto output = arguments.Value("-o", "--output");
    // Both spellings are marked under one name, so -o followed by --output counts as a repeat.
    if (output) options.Mark(kOutputOption);
    return output;
}

FilesAndOutput ReadFilesAndOutput(Arguments& arguments, size_t count, bool needsOutput) {
    FilesAndOutput read;
    OnceOnly options;
    while (!arguments.Done()) {
        // Tried before AtOption, which would otherwise send -o to the unknown-option error.
        if (auto output = ReadOutputOption(arguments, options)) {
            read.output = *output;
        } else if (arguments.AtOption()) {
            throw UsageError("unknown option " + Quoted(arguments.Next()));
        } else if (!arguments.Done()) {
            read.positionals.push_back(arguments.Next());
        }
    }
    if (read.positionals.size() != count) {
        throw UsageError("expected " + std::to_string(count) + " argument" +
                         (count == 1 ? "" : "s") + ", got " +
                         std::to_string(read.positionals.size()));
    }
    if (needsOutput && read.output.empty()) throw UsageError("missing -o OUT.png");
    return read;
}

std::vector<std::string> ReadFilesWithoutOutput(Arguments& arguments, size_t count,
                                                const std::string& command) {
    FilesAndOutput read = ReadFilesAndOutput(arguments, count, false);
    if (!read.output.empty()) throw UsageError(command + " writes no file; drop -o");
    // A member of a local is not moved implicitly on return; without std::move the strings would
    // be copied.
    return std::move(read.positionals);
}

void RewriteImage(const std::string& input, const std::string& output,
                  const std::function<void(const PixcompLibrary&, Image&)>& change) {
    // Opened before the input is read, so an output that cannot be opened fails before any image
    // work.
    Output out(output);
    Image image = ReadInput(input);
    const PixcompLibrary library(LibraryPath());
    LibraryCall(InputName(input), [&] { change(library, image); });
    WritePng(out, image);
}

}  // namespace pixcomp::tool

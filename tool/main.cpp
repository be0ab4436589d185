// pixcomp: runs the library's whole-image routines on PNG files, through the reference host,
// exactly as an editor drives them, so that importer authors can see what the library does.
#include <pixcomp/documents/Messages.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "Commands.h"
#include "Output.h"
#include "PixcompLibrary.h"
#include "Progress.h"
#include "ToolError.h"

namespace pixcomp::tool {
namespace {

constexpr const Command* kCommands[] = {&kMergeCommand, &kFlipCommand, &kOpacityCommand,
                                        &kEmptyCommand, &kDemoCommand, &kModesCommand};

void PrintHelp() {
    std::printf(
        "Usage: pixcomp COMMAND [ARGUMENTS]...\n"
        "  or:  pixcomp --help | --version\n"
        "\n"
        "Runs the routines of libpixcomp on PNG images, loading the library through its\n"
        "reference host exactly as an editor does. --version names the tool and the library it\n"
        "loads, and fails when that library cannot be loaded.\n"
        "\n"
        "Commands:\n");
    for (const Command* command : kCommands) {
        std::printf("  %-8s %s\n", command->name, command->summary);
    }
    std::printf(
        "\n"
        "`pixcomp COMMAND --help` tells more about each.\n"
        "\n"
        "Inputs: PNG images as stored, palette, grey and low bit depths expanded to 8-bit RGBA\n"
        "with no gamma or colour conversion; 16-bit channels are reduced to 8 bits with libpng's\n"
        "scaling, v x 255 / 65535 rounded to the nearest value. An input of - is read from\n"
        "standard input.\n"
        "\n"
        "Outputs: written under a temporary name beside the file and renamed into place, so a\n"
        "failure or an interrupt (SIGINT, SIGTERM, SIGHUP) leaves nothing behind. The temporary\n"
        "is .NAME.XXXXXX (six random characters) in the folder of NAME, or of a symlink's\n"
        "target; only SIGKILL, which no program can handle, can leave one, to be removed by\n"
        "hand. Only a regular file is replaced: a symlink is written through to its target, a\n"
        "FIFO, device or folder is refused, and /dev/null is written straight, with no\n"
        "temporary. -o - writes the PNG to standard output, unless that is a terminal. On a\n"
        "terminal, reading, merging and writing images of 2048 x 2048 pixels or more show their\n"
        "progress on standard error.\n"
        "\n"
        "Exit status: 0 on success, 1 when `empty` finds a pixel that is not transparent, 2 on\n"
        "any failure, reported as one line on standard error (a failed write to standard\n"
        "output among them).\n"
        "\n"
        "Environment:\n"
        "  PIXCOMP_LIBRARY  the libpixcomp.so to load (now: %s)\n",
        LibraryPath().c_str());
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "pixcomp: %s\n", text.c_str());
    return kExitFailure;
}

// Names the library only once it has loaded and bound, so that a version line is never shown
// for a library that cannot run.
int PrintVersion() {
    try {
        const PixcompLibrary library(LibraryPath());
        std::printf("pixcomp %s\nlibrary: %s\n", PIXCOMP_VERSION, library.Path().c_str());
        return kExitSuccess;
    } catch (const ToolError& error) {
        return Fail(error.what());
    }
}

const Command* Find(const std::string& name) {
    for (const Command* command : kCommands) {
        if (name == command->name) return command;
    }
    return nullptr;
}

// --help anywhere before "--" asks for the subcommand's help instead of running it.
bool AsksForHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "-h" || argument == "--help") return true;
    }
    return false;
}

int RunCommand(const Command& command, std::vector<std::string> arguments) {
    if (AsksForHelp(arguments)) {
        std::fputs(command.help, stdout);
        return kExitSuccess;
    }
    Arguments parsed(std::move(arguments));
    try {
        return command.run(parsed);
    } catch (const UsageError& error) {
        return Fail(std::string(command.name) + ": " + error.what() + " (see pixcomp " +
                    command.name + " --help)");
    }
}

int Main(std::vector<std::string> arguments) {
    if (arguments.empty()) return Fail("no command given (see pixcomp --help)");
    const std::string first = arguments.front();
    if (first == "-h" || first == "--help") {
        PrintHelp();
        return kExitSuccess;
    }
    if (first == "--version") return PrintVersion();
    const Command* command = Find(first);
    if (command == nullptr) {
        return Fail("unknown command " + documents::Quoted(first) + " (see pixcomp --help)");
    }
    arguments.erase(arguments.begin());
    try {
        return RunCommand(*command, std::move(arguments));
    } catch (const ToolError& error) {
        return Fail(error.what());
    } catch (const host::Failure& failure) {
        return Fail(ReportError(command->name, failure).what());
    } catch (const std::bad_alloc&) {
        return Fail(std::string(command->name) + ": out of memory");
    } catch (const std::exception& error) {
        return Fail(std::string(command->name) + ": " + error.what());
    }
}

int FinishStandardOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    // A failure has said its one line already.
    if (status == kExitFailure) return status;
    const int error = errno;
    return Fail(std::string(kStandardOutputName) + ": cannot write" +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace
}  // namespace pixcomp::tool

int main(int argc, char** argv) {
    // A reader that goes away (pixcomp flip in.png -o - | head -c 10) makes the next write fail
    // with EPIPE, which the tool reports as any other write failure: one line and status 2,
    // instead of being ended by SIGPIPE without a word.
    std::signal(SIGPIPE, SIG_IGN);
    // Text for a file or a pipe is held until the end (up to 1 MiB: a help, a legend, a long
    // listing), so that a write that fails does so in the final flush, where errno still says
    // why; a write that fails earlier has lost its reason to later calls by then.
    static char textBuffer[1 << 20];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, textBuffer, _IOFBF, sizeof textBuffer);
    pixcomp::tool::TerminalProgress progress;
    pixcomp::documents::SetProgressDisplay(&progress);
    const int status = pixcomp::tool::Main(std::vector<std::string>(argv + 1, argv + argc));
    // What a command printed (a listing, help, a legend) is only out once standard output has
    // taken it: a full disk or a closed pipe then fails the command like any other write.
    return pixcomp::tool::FinishStandardOutput(status);
}

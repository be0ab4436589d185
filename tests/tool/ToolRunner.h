// Runs the pixcomp tool as a child process in a folder of its own and reads back what it left:
// exit status, standard output and error, and the PNG files, decoded with libpng's own reader.
#pragma once

#include <pixcomp/abi.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pixcomp::test {

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the tool did not exit normally
    int signal = 0;   // the signal that ended it, or 0
    std::string out;
    std::string err;         // what it wrote to standard error, or to the terminal given as such
    long peakKilobytes = 0;  // the most memory it held at once (its resident set)
};

// A tool started and not yet waited for.
struct ToolProcess {
    int pid = -1;
    int input = -1;  // the test's end of the tool's standard input, when it is a pipe
};

// The tool's standard streams where a test needs other than the usual: no input (/dev/null),
// output and error captured to files.
struct ToolStreams {
    std::string input;        // what the tool reads on standard input, through a pipe
    bool inputPipe = false;   // standard input a pipe that the test holds (ToolProcess::input)
    bool readerGone = false;  // standard output a pipe whose reading end is already closed
    std::string outputPath;   // a file to open as standard output (/dev/full, a terminal)
    // The address space the tool may take (ulimit -v), in kilobytes; 0 for no limit.
    long addressSpaceKilobytes = 0;
};

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Color32> pixels;  // top row first

    Color32 At(int32_t column, int32_t row) const { return pixels[size_t(row) * width + column]; }
};

class ToolFolder {
  public:
    ToolFolder();  // a fresh, empty temporary folder
    ~ToolFolder();
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;

    std::string Path(const std::string& name) const { return (root_ / name).string(); }

    // Runs the tool with `arguments` in this folder; `environment` entries ("NAME=value") are
    // added to the test's own environment.
    ToolRun Tool(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) const;

    ToolRun ToolWith(const std::vector<std::string>& arguments, const ToolStreams& streams) const;

    // The tool started in the background; Wait collects it.
    ToolProcess Start(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {},
                      const ToolStreams& streams = {}) const;
    ToolRun Wait(ToolProcess process) const;

    // The tool started with PIXCOMP_TOOL_STOP_AT=`moments` and returned once it has stopped
    // itself at the first of them; throws when it ends without stopping.
    ToolProcess StartStopped(const std::vector<std::string>& arguments, const std::string& moments,
                             const ToolStreams& streams = {}) const;
    // Lets a stopped tool go on (SIGCONT) and returns once it stops again, false when it ended
    // instead (Wait then collects it).
    bool ContinueToNextStop(const ToolProcess& process) const;

    // Runs the tool with standard error on a terminal of its own and returns what that terminal
    // showed as `err`.
    ToolRun ToolOnTerminal(const std::vector<std::string>& arguments) const;

    // The paths in the folder and its subfolders, sorted, ignoring the tool's captured output.
    std::vector<std::string> Files() const;

    void WritePicture(const std::string& name, const Picture& picture) const;
    // The same pixels stored Adam7-interlaced, in seven passes.
    void WriteInterlacedPicture(const std::string& name, const Picture& picture) const;
    // 16-bit RGBA samples, four a pixel, top row first.
    void Write16BitPicture(const std::string& name, int32_t width, int32_t height,
                           const std::vector<uint16_t>& samples) const;
    void WriteBytes(const std::string& name, const std::string& bytes) const;
    // `indices` (one a pixel, top row first) with `palette` (RGB) and the alphas of its first
    // entries (tRNS), packed at `bitDepth` 1, 2, 4 or 8 and optionally Adam7-interlaced. Indices
    // beyond the palette are written as they are.
    void WritePalettePicture(const std::string& name, int32_t width, int32_t height, int bitDepth,
                             const std::vector<std::array<uint8_t, 3>>& palette,
                             const std::vector<uint8_t>& alphas,
                             const std::vector<uint8_t>& indices, bool interlaced = false) const;
    std::string ReadBytes(const std::string& name) const;
    Picture ReadPicture(const std::string& name) const;

  private:
    // errorTo: the descriptor that becomes the tool's standard error, or -1 for a file.
    ToolProcess Spawn(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, int errorTo,
                      const ToolStreams& streams = {}) const;

    std::filesystem::path root_;
};

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// PNG bytes (a file's, or what the tool wrote to standard output) decoded as 8-bit RGBA.
Picture DecodePicture(const std::string& bytes);

// A PNG whose header claims width x height 8-bit RGBA pixels and whose image data is empty.
std::string PngWithoutPixels(uint32_t width, uint32_t height);
// The same header with only the first `rows` rows of clear pixels and `padding` bytes of a
// private chunk that a reader skips: a file as large as the image could be, holding a sliver of it.
std::string PngWithFirstRows(uint32_t width, uint32_t height, uint32_t rows, size_t padding);

}  // namespace pixcomp::test

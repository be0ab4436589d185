/*
 * Starts the tool as a child process, collects its result, and makes and decodes the PNG data that
 * tests feed it. The ways of running it all pass through Spawn, which wires the three standard
 * streams and returns the pid with the writing end of any input pipe; Wait then closes that end,
 * reaps the child and reads the captured output. The captures have fixed names in the folder, so
 * runs that capture there must not overlap, and a started process is to be waited for once.
 * Pictures go through libpng's simplified or full writer, or are put together chunk by chunk when
 * their data must fall short of their header. A failed step checked by Require throws
 * std::runtime_error.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. Spawn copies the list into the child's
// environment.
extern char** environ;

namespace pixcomp::test {
namespace {

// Both captures lie in the tool's own folder, so Files leaves these names out and Wait deletes
// them once read.
constexpr const char* kOutName = ".tool-stdout";
constexpr const char* kErrName = ".tool-stderr";

// Makes the null-terminated array that posix_spawn expects. The pointers lead into the strings of
// `texts`, which must outlive the result and not change meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

// A PNG chunk is the length of its data, a four-letter type, the data and a checksum. The length
// leaves out the type but the checksum covers it, so an empty chunk has length 0 and the checksum
// of its four letters.
void AppendChunk(std::string& png, const char* type, const std::string& data) {
    auto word = [&png](uint32_t value) {
        // Highest byte first, as PNG stores numbers: 258 becomes 0, 0, 1, 2.
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(char((value >> shift) & 0xFF));
    };
    word(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    word(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string PngSignatureAndHeader(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(char((value >> shift) & 0xFF));
    }
    // The explicit count of 5 keeps the zero bytes; without it the string would end after its
    // second byte. With the two sizes this makes the 13 bytes an IHDR holds.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    AppendChunk(png, "IHDR", header);
    return png;
}

// Writes `rows` with libpng's own writer, for the test pictures its simplified writer cannot
// make; `describe` sets the header (and any palette) from `context`. Rows below 8 bits a sample
// come one sample a byte and are packed here.
void WriteRows(const std::string& path, std::vector<png_bytep>& rows,
               void (*describe)(png_structp, png_infop, const void*), const void* context) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr, "cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Also runs while `png` or `info` is still null, which libpng's destroy call accepts. After a
    // libpng error it is reached through the jump back, so the exception starts in this function
    // and does not cross libpng's C frames.
    const auto fail = [&] {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("cannot write test picture " + path);
    };
    if (info == nullptr) fail();
    // Nothing that needs a destructor begins between here and libpng's jump back.
    if (setjmp(png_jmpbuf(png))) fail();
    png_init_io(png, file);
    describe(png, info, context);
    png_write_info(png, info);
    // Must follow png_write_info, which gives the writer its bit depth. At 2 bits, four index
    // bytes are packed into one; at 8 or 16 bits the call changes nothing.
    png_set_packing(png);
    // Takes the whole picture and, when the header asks for interlacing, goes over the rows once
    // for each of the seven passes.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

}  // namespace

ToolFolder::ToolFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixcomp-tool-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    Require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    root_ = pattern;
}

ToolFolder::~ToolFolder() {
    std::error_code ignored;
    // The overload with an error code is used because an exception must not leave a destructor.
    std::filesystem::remove_all(root_, ignored);
}

ToolRun ToolFolder::Tool(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) const {
    return Wait(Start(arguments, environment));
}

ToolRun ToolFolder::ToolWith(const std::vector<std::string>& arguments,
                             const ToolStreams& streams) const {
    ToolStreams piped = streams;
    // Input text implies a pipe even if the caller did not ask for one. A pipe asked for without
    // text gives the tool an immediate end of input, since Wait closes it.
    piped.inputPipe = piped.inputPipe || !streams.input.empty();
    ToolProcess process = Spawn(arguments, {}, -1, piped);
    // The input goes in from a thread of its own, so that a tool that reads only part of it, or
    // none, is still waited for; a tool that ends early makes the write fail with EPIPE, which
    // the thread ignores, instead of raising SIGPIPE in the test.
    std::thread writer;
    if (!streams.input.empty()) {
        // The thread owns the descriptor from here on. The text is only referenced, which holds
        // because the thread is joined before `streams` can go away.
        writer = std::thread([descriptor = process.input, &bytes = streams.input] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            // A SIGPIPE caused by a write goes to the writing thread, so blocking it here leaves
            // the signal handling of the other threads as it was.
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            for (size_t written = 0; written < bytes.size();) {
                const ssize_t count =
                    write(descriptor, bytes.data() + written, bytes.size() - written);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) break;
                written += static_cast<size_t>(count);
            }
            // Closing is what tells the tool that its input has ended.
            close(descriptor);
        });
        // Keeps Wait from closing the descriptor while the thread is still writing to it.
        process.input = -1;
    }
    ToolRun run = Wait(process);
    // Joined only after Wait: once the tool has ended, nobody reads the pipe, so a write that was
    // blocked fails and the thread can finish.
    if (writer.joinable()) writer.join();
    return run;
}

ToolProcess ToolFolder::Start(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const ToolStreams& streams) const {
    return Spawn(arguments, environment, -1, streams);
}

namespace {

// Waits until the tool stops itself or ends, leaving it to be collected by Wait; true when it
// stopped.
bool WaitForStop(int pid) {
    siginfo_t info{};
    // WNOWAIT only looks at the state, so a tool that has ended stays collectable by the wait4 in
    // Wait.
    Require(waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0,
            "cannot wait for the tool to stop");
    return info.si_code == CLD_STOPPED;
}

}  // namespace

ToolProcess ToolFolder::StartStopped(const std::vector<std::string>& arguments,
                                     const std::string& moments, const ToolStreams& streams) const {
    const ToolProcess process = Spawn(arguments, {"PIXCOMP_TOOL_STOP_AT=" + moments}, -1, streams);
    // Ending early is an error here. The tool is collected first, which leaves no zombie and puts
    // its standard error into the message.
    if (!WaitForStop(process.pid)) {
        const ToolRun run = Wait(process);
        throw std::runtime_error("the tool ended before it stopped at " + moments + ": " + run.err);
    }
    return process;
}

bool ToolFolder::ContinueToNextStop(const ToolProcess& process) const {
    // The signal has to come before the wait: the last stop was looked at but not consumed, and
    // would be reported again while the tool stays stopped.
    Require(kill(process.pid, SIGCONT) == 0, "cannot continue the tool");
    return WaitForStop(process.pid);
}

ToolProcess ToolFolder::Spawn(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment, int errorTo,
                              const ToolStreams& streams) const {
    std::vector<std::string> argv = {PIXCOMP_TOOL};
    if (streams.addressSpaceKilobytes > 0) {
        // The shell sets the limit and becomes the tool, so the limit is the tool's alone.
        argv = {
            "/bin/sh", "-c",
            "ulimit -v " + std::to_string(streams.addressSpaceKilobytes) + " && exec \"$0\" \"$@\"",
            PIXCOMP_TOOL};
    }
    // Under a memory limit these follow PIXCOMP_TOOL, which the shell takes as $0, and reach the
    // tool unchanged through $@, spaces and quotes included. The exec keeps the pid, so the
    // process waited for is the tool itself.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
    envp.insert(envp.end(), environment.begin(), environment.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outPath = Path(kOutName), errPath = Path(kErrName);
    // Pipe ends are close-on-exec, so that the tool holds only the one it is given.
    int inputPipe[2] = {-1, -1}, outputPipe[2] = {-1, -1};
    if (streams.inputPipe) {
        Require(pipe2(inputPipe, O_CLOEXEC) == 0, "cannot make the input pipe");
        // The copy at descriptor 0 is not close-on-exec, unlike the pipe end it comes from, so it
        // alone survives into the tool.
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (!streams.outputPath.empty()) {
        // No O_CREAT, so the path must already exist. This choice wins over `readerGone`, and
        // either one leaves ToolRun::out empty because no capture file is made.
        posix_spawn_file_actions_addopen(&actions, 1, streams.outputPath.c_str(), O_WRONLY, 0);
    } else if (streams.readerGone) {
        Require(pipe2(outputPipe, O_CLOEXEC) == 0, "cannot make the output pipe");
        // Closed before the tool starts, so that its very first write already finds no reader.
        close(outputPipe[0]);
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (errorTo >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorTo, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // File actions run in the order they were added. Coming last, this lets a relative
    // `outputPath` open from the test's own directory, while relative names in the arguments are
    // looked up in the folder.
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    // The stop signals at their defaults whatever the test runner ignores, so that the tool
    // meets them as it would in a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag posix_spawn would disregard the set above, and signals ignored by the
    // runner would stay ignored in the tool.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // Taken only now that both lists are complete, since a later insertion could move the strings.
    auto argPointers = Pointers(argv);
    auto envPointers = Pointers(envp);
    const int spawned = posix_spawn(&child, argv[0].c_str(), &actions, &attributes,
                                    argPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The test must not keep the tool's ends: with a reading end still open here, writing to a
    // tool that has ended would block instead of failing.
    if (inputPipe[0] >= 0) close(inputPipe[0]);
    if (outputPipe[1] >= 0) close(outputPipe[1]);
    // posix_spawn returns its error rather than setting errno. The check waits until the
    // attributes, the actions and the child's pipe ends have been released.
    Require(spawned == 0, "cannot start " + argv[0]);
    return {child, inputPipe[1]};
}

ToolRun ToolFolder::Wait(ToolProcess process) const {
    // Comes before the wait, because a tool that reads to the end of its input would otherwise
    // never finish. `process` is a copy, so the caller's still holds the old descriptor number.
    if (process.input >= 0) close(process.input);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child; on Linux ru_maxrss is in kilobytes.
    Require(wait4(process.pid, &status, 0, &usage) == process.pid, "cannot wait for the tool");
    ToolRun run;
    // An exit with 2 gives status 2 and signal 0, while an end by SIGTERM gives status -1 and
    // signal 15.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.peakKilobytes = usage.ru_maxrss;
    // A stream that was sent elsewhere has no capture file; ReadBytes then gives an empty string,
    // and the removal below does not mind the absence.
    run.out = ReadBytes(kOutName);
    run.err = ReadBytes(kErrName);
    std::filesystem::remove(Path(kOutName));
    std::filesystem::remove(Path(kErrName));
    return run;
}

ToolRun ToolFolder::ToolOnTerminal(const std::vector<std::string>& arguments) const {
    int terminal = -1, tool = -1;
    Require(openpty(&terminal, &tool, nullptr, nullptr, nullptr) == 0, "cannot open a terminal");
    const ToolProcess process = Spawn(arguments, {}, tool);
    close(tool);  // the tool holds the only other end: reading stops when it exits
    std::string shown;
    char buffer[4096];
    // The terminal is drained before Wait, as its buffer is limited and a tool with much to say
    // would block with nobody reading.
    for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;  // EIO: the tool has closed its end
        shown.append(buffer, static_cast<size_t>(count));
    }
    close(terminal);
    ToolRun run = Wait(process);
    // No error file was made in this run, so the terminal's text takes its place. A terminal by
    // default turns each line feed into carriage return and line feed, and the text keeps both.
    run.err = shown;
    return run;
}

std::vector<std::string> ToolFolder::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        const std::string name = entry.path().lexically_relative(root_).string();
        // Only captures at the top of the folder are skipped; the same name inside a subfolder is
        // listed.
        if (name != kOutName && name != kErrName) names.push_back(name);
    }
    // Directory iteration has no fixed order, so lists taken before and after a run can be
    // compared only once sorted.
    std::ranges::sort(names);
    return names;
}

void ToolFolder::WritePicture(const std::string& name, const Picture& picture) const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    // The first 0 asks for no conversion to 8 bits, the second for rows packed without gaps, which
    // matches the layout of `pixels`.
    Require(png_image_write_to_file(&image, Path(name).c_str(), 0, picture.pixels.data(), 0,
                                    nullptr) != 0,
            "cannot write test picture " + name);
}

void ToolFolder::WriteInterlacedPicture(const std::string& name, const Picture& picture) const {
    std::vector<png_bytep> rows;
    for (int32_t row = 0; row < picture.height; ++row) {
        // The rows point straight into the picture. The cast only satisfies libpng's row type,
        // since writing does not alter them.
        rows.push_back(reinterpret_cast<png_bytep>(
            const_cast<Color32*>(&picture.pixels[size_t(row) * picture.width])));
    }
    WriteRows(
        Path(name), rows,
        [](png_structp png, png_infop info, const void* context) {
            // The lambda captures nothing, so that it converts to the plain function pointer
            // WriteRows takes; the picture arrives through `context` instead.
            const auto& picture = *static_cast<const Picture*>(context);
            png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                         static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                         PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
        },
        &picture);
}

void ToolFolder::Write16BitPicture(const std::string& name, int32_t width, int32_t height,
                                   const std::vector<uint16_t>& samples) const {
    Require(samples.size() == size_t(width) * height * 4, "16-bit picture: wrong sample count");
    // Samples are stored big-endian, as the format has them.
    std::vector<png_byte> bytes;
    // The high byte goes first: 0x1234 is stored as 0x12, 0x34.
    for (uint16_t sample : samples)
        bytes.insert(bytes.end(), {png_byte(sample >> 8), png_byte(sample)});
    std::vector<png_bytep> rows;
    // A pixel is four samples of two bytes, so at width 3 row 1 begins at byte 24. The pointers
    // are taken after `bytes` has stopped growing.
    for (int32_t row = 0; row < height; ++row) rows.push_back(&bytes[size_t(row) * width * 8]);
    const std::pair<int32_t, int32_t> size{width, height};
    WriteRows(
        Path(name), rows,
        [](png_structp png, png_infop info, const void* context) {
            const auto& [width, height] = *static_cast<const std::pair<int32_t, int32_t>*>(context);
            png_set_IHDR(png, info, static_cast<png_uint_32>(width),
                         static_cast<png_uint_32>(height), 16, PNG_COLOR_TYPE_RGB_ALPHA,
                         PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        },
        &size);
}

void ToolFolder::WritePalettePicture(const std::string& name, int32_t width, int32_t height,
                                     int bitDepth,
                                     const std::vector<std::array<uint8_t, 3>>& palette,
                                     const std::vector<uint8_t>& alphas,
                                     const std::vector<uint8_t>& indices, bool interlaced) const {
    // Gathers all that the header callback needs behind its single pointer. The alphas are only
    // pointed to, which is enough because the callback runs within this call.
    struct Description {
        int32_t width, height;
        int bitDepth;
        bool interlaced;
        std::vector<png_color> colors;
        const std::vector<uint8_t>* alphas;
    } description{width, height, bitDepth, interlaced, {}, &alphas};
    for (const auto& [r, g, b] : palette) description.colors.push_back({r, g, b});
    std::vector<png_bytep> rows;
    for (int32_t row = 0; row < height; ++row) {
        // Rows advance by one byte a pixel at any bit depth, because WriteRows does the packing.
        rows.push_back(const_cast<png_bytep>(&indices[size_t(row) * width]));
    }
    WriteRows(
        Path(name), rows,
        [](png_structp png, png_infop info, const void* context) {
            const auto& d = *static_cast<const Description*>(context);
            // Indices beyond the palette are what some tests are about: the writer keeps them.
            png_set_check_for_invalid_index(png, 0);
            png_set_IHDR(png, info, static_cast<png_uint_32>(d.width),
                         static_cast<png_uint_32>(d.height), d.bitDepth, PNG_COLOR_TYPE_PALETTE,
                         d.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            // Follows the IHDR call, since libpng checks a palette against the colour type and bit
            // depth set there.
            png_set_PLTE(png, info, d.colors.data(), static_cast<int>(d.colors.size()));
            // No alphas means no tRNS chunk. With fewer alphas than colours, the remaining entries
            // are opaque, as PNG defines.
            if (!d.alphas->empty()) {
                png_set_tRNS(png, info, d.alphas->data(), static_cast<int>(d.alphas->size()),
                             nullptr);
            }
        },
        &description);
}

void ToolFolder::WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
}

std::string ToolFolder::ReadBytes(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    std::ostringstream bytes;
    // A file that could not be opened adds nothing, so a missing file reads as an empty string;
    // Wait relies on this.
    bytes << file.rdbuf();
    return bytes.str();
}

Picture ToolFolder::ReadPicture(const std::string& name) const {
    return DecodePicture(ReadBytes(name));
}

Picture DecodePicture(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Require(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0,
            std::string("cannot read the picture: ") + image.message);
    // Set between the two reading steps: the first has found the size, and the second converts
    // whatever is stored, palette or 16-bit included, to this format.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = static_cast<int32_t>(image.width);
    picture.height = static_cast<int32_t>(image.height);
    // The product is formed in size_t, so that large sizes do not wrap at 32 bits. The buffer must
    // have its full size before libpng fills it.
    picture.pixels.resize(size_t(image.width) * image.height);
    Require(png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0,
            std::string("cannot decode the picture: ") + image.message);
    return picture;
}

std::string PngWithoutPixels(uint32_t width, uint32_t height) {
    // The checksums are genuine, so a reader accepts the claimed size and finds the pixels lacking
    // only when it comes to the image data.
    std::string png = PngSignatureAndHeader(width, height);
    AppendChunk(png, "IDAT", "");
    AppendChunk(png, "IEND", "");
    return png;
}

std::string PngWithFirstRows(uint32_t width, uint32_t height, uint32_t rows, size_t padding) {
    std::string png = PngSignatureAndHeader(width, height);
    AppendChunk(png, "prVt", std::string(padding, '\0'));
    // Each row is its filter byte (0, none) and 4 bytes a pixel.
    const std::string raw(size_t(rows) * (1 + size_t(width) * 4), '\0');
    // compressBound gives the worst case, so the output cannot run out of room.
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    Require(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                     reinterpret_cast<const Bytef*>(raw.data()),
                     static_cast<uLong>(raw.size())) == Z_OK,
            "cannot compress test rows");
    // compress has replaced `packedSize` with the length it used; cutting to it keeps unused zeros
    // out of the IDAT chunk.
    packed.resize(packedSize);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", "");
    return png;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // A final line end adds no empty line: "a\nb\n" gives two lines and an empty text none, while
    // blank lines in between are kept.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace pixcomp::test

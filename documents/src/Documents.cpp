/*
 * Opens a layered document from a path or from bytes in memory, as OpenRaster or Photoshop. The
 * format is chosen first, by the leading bytes and, for a path, by the file name when they decide
 * nothing. The choice picks one of four OpenedDocument classes, each of which fills document_ in
 * its constructor and keeps its source, an archive, a mapping or a byte string, as a member for as
 * long as the document object lives.
 */
#include <fcntl.h>
#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/Documents.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Photoshop.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pixcomp::documents {
namespace {

bool EndsWith(std::string_view name, std::string_view extension) {
    // A name that is nothing but the extension, such as ".psd", does not count. Only the name is
    // lowered, so the extension must be passed in lower case.
    if (name.size() <= extension.size()) return false;
    return std::equal(
        extension.begin(), extension.end(), name.end() - extension.size(),
        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

class OpenRasterDocument : public OpenedDocument {
  public:
    explicit OpenRasterDocument(Archive archive) : archive_(std::move(archive)) {
        document_ = ReadDocument(archive_);
    }

  private:
    Archive archive_;
};

class OpenRasterBytes : public OpenedDocument {
  public:
    OpenRasterBytes(std::string bytes, const std::string& name) : bytes_(std::move(bytes)) {
        // Points into the member, not the parameter: moving a short string can put its characters
        // at another address. The archive is therefore made here, once bytes_ has its final place.
        archive_ =
            std::make_unique<Archive>(Archive::FromBytes(bytes_.data(), bytes_.size(), name));
        document_ = ReadDocument(*archive_);
    }

  private:
    // Declared before archive_ so that it is destroyed after it.
    std::string bytes_;
    std::unique_ptr<Archive> archive_;
};

// A file's bytes mapped into memory: the pages that the reader looks at are read, no more.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) throw Error(path, std::string("cannot open: ") + std::strerror(errno));
        struct stat status {};
        // Asks the open descriptor rather than the path, so the answer is about the very file that
        // gets mapped. A throw from this constructor skips the destructor, so each failure closes
        // the descriptor itself.
        if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
            close(file);
            throw Error(path, "is not a regular file");
        }
        size_ = size_t(status.st_size);
        // mmap rejects a length of zero, so an empty file keeps a null data_ and a size of 0.
        if (size_ > 0) {
            void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file, 0);
            if (mapped == MAP_FAILED) {
                // Saved before close, which may overwrite errno.
                const int error = errno;
                close(file);
                throw Error(path, std::string("cannot read: ") + std::strerror(error));
            }
            data_ = static_cast<const unsigned char*>(mapped);
        }
        // The mapping outlives the descriptor; only munmap ends it.
        close(file);
    }
    ~MappedFile() {
        if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
    }
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* Data() const { return data_; }
    size_t Size() const { return size_; }

  private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

class PhotoshopFile : public OpenedDocument {
  public:
    explicit PhotoshopFile(const std::string& path) : file_(path) {
        document_ = ReadPhotoshop(file_.Data(), file_.Size(), path);
    }

  private:
    // Built before the constructor's body runs, so a file that cannot be opened throws before any
    // parsing.
    MappedFile file_;
};

class PhotoshopBytes : public OpenedDocument {
  public:
    PhotoshopBytes(std::string bytes, const std::string& name) : bytes_(std::move(bytes)) {
        document_ = ReadPhotoshop(reinterpret_cast<const unsigned char*>(bytes_.data()),
                                  bytes_.size(), name);
    }

  private:
    std::string bytes_;
};

}  // namespace

std::optional<DocumentFormat> FormatOfContent(std::string_view firstBytes) {
    if (firstBytes.starts_with("8BPS")) return DocumentFormat::Photoshop;
    // A zip's local header: the entry's name starts at byte 30.
    if (firstBytes.starts_with("PK\3\4") && firstBytes.substr(30).starts_with("mimetype")) {
        return DocumentFormat::OpenRaster;
    }
    return std::nullopt;
}

std::optional<DocumentFormat> FormatOfName(std::string_view name) {
    if (EndsWith(name, ".ora")) return DocumentFormat::OpenRaster;
    if (EndsWith(name, ".psd") || EndsWith(name, ".psb")) return DocumentFormat::Photoshop;
    return std::nullopt;
}

std::optional<DocumentFormat> FormatOfFile(const std::string& path) {
    // Only a regular file is looked into: opening a FIFO would take a writer's data or wake it.
    struct stat status {};
    const bool regular = stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat.
    const int file = regular ? open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    std::string first(kFormatMarkBytes, '\0');
    ssize_t count = -1;
    if (file >= 0) {
        count = pread(file, first.data(), first.size(), 0);
        close(file);
    }
    if (count > 0) {
        // Cut to the bytes really read, so the zero filler of a short file is not examined.
        if (auto format = FormatOfContent(first.substr(0, size_t(count)))) return format;
    }
    // Reached when the file could not be read, is empty or has unknown content. A missing "a.psd"
    // thus still counts as Photoshop, and the failure is reported when it is opened.
    return FormatOfName(path);
}

std::unique_ptr<OpenedDocument> OpenDocument(const std::string& path) {
    // An empty result compares unequal, so a path of unknown format is opened as an OpenRaster
    // archive.
    if (FormatOfFile(path) == DocumentFormat::Photoshop) {
        return std::make_unique<PhotoshopFile>(path);
    }
    return std::make_unique<OpenRasterDocument>(Archive::Open(path));
}

std::unique_ptr<OpenedDocument> OpenDocument(std::string bytes, const std::string& name) {
    // Bytes have no name to go by: their content alone tells the format.
    const auto format = FormatOfContent(std::string_view(bytes).substr(0, kFormatMarkBytes));
    if (!format) {
        throw Error(name,
                    "not a layered document (it starts neither with 8BPS nor as a zip "
                    "archive whose first entry is mimetype)");
    }
    if (format == DocumentFormat::Photoshop) {
        // The format was decided above because the bytes are moved away here.
        return std::make_unique<PhotoshopBytes>(std::move(bytes), name);
    }
    return std::make_unique<OpenRasterBytes>(std::move(bytes), name);
}

}  // namespace pixcomp::documents

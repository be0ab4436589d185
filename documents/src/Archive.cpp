#include <fcntl.h>
#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Messages.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pixcomp::documents {
namespace {

std::string Reason(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

std::string Reason(zip_error_t* error) { return zip_error_strerror(error); }

// libzip's "Not a zip archive", or its reason, in the reader's words.
Error Unreadable(const std::string& name, int code, const std::string& reason) {
    if (code == ZIP_ER_NOZIP) return Error(name, "not a zip archive");
    return Error(name, "cannot read the archive: " + reason);
}

}  // namespace

Archive Archive::Open(const std::string& path) {
    // Opened here rather than by libzip, so that a missing file or a folder is reported as for
    // any other input.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Error(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw Error(path, "is a directory, not an OpenRaster document");
    }
    int code = 0;
    zip* archive = zip_fdopen(descriptor, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        close(descriptor);  // zip_fdopen takes the descriptor only when it succeeds
        throw Unreadable(path, code, Reason(code));
    }
    return Archive(archive, path);
}

Archive Archive::FromBytes(const void* bytes, size_t size, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
    zip* archive = source != nullptr
                       ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error)
                       : nullptr;
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source);
        const int code = zip_error_code_zip(&error);
        const std::string reason = Reason(&error);
        zip_error_fini(&error);
        throw Unreadable(name, code, reason);
    }
    zip_error_fini(&error);
    return Archive(archive, name);
}

Archive::~Archive() {
    if (archive_ != nullptr) zip_discard(archive_);
}

Archive::Archive(Archive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), name_(std::move(other.name_)) {}

bool Archive::Has(const std::string& entry) const {
    return zip_name_locate(archive_, entry.c_str(), 0) >= 0;
}

Archive::Entry Archive::Open(const std::string& entry, uint64_t limit) const {
    const std::string subject = name_ + ": " + Printable(entry);
    const zip_int64_t index = zip_name_locate(archive_, entry.c_str(), 0);
    if (index < 0) throw Error(subject, "no such entry in the archive");
    zip_stat_t status;
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &status) != 0 ||
        (status.valid & ZIP_STAT_SIZE) == 0) {
        throw Error(subject, "cannot read the entry: " + Reason(zip_get_error(archive_)));
    }
    if (status.size > limit) {
        throw Error(subject, "its stated size of " + std::to_string(status.size) +
                                 " bytes is more than the " + std::to_string(limit) +
                                 " that such an entry may have");
    }
    zip_file* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        throw Error(subject, "cannot read the entry: " + Reason(zip_get_error(archive_)));
    }
    return Entry(file, status.size, subject);
}

Archive::Entry::~Entry() {
    if (file_ != nullptr) zip_fclose(file_);
}

Archive::Entry::Entry(Entry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      size_(other.size_),
      given_(other.given_),
      subject_(std::move(other.subject_)) {}

size_t Archive::Entry::Read(void* out, size_t count) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t filled = 0;
    // One byte past the stated size is asked for at the end, so that data which runs on is
    // caught there instead of being taken for the end of the entry.
    while (filled < count || given_ == size_) {
        const uint64_t wanted = std::min<uint64_t>(count - filled, size_ - given_);
        unsigned char probe;
        const bool probing = wanted == 0;
        const zip_int64_t got =
            zip_fread(file_, probing ? &probe : bytes + filled, probing ? 1 : wanted);
        if (got < 0) {
            throw Error(subject_, "corrupt entry: " + Reason(zip_file_get_error(file_)));
        }
        if (probing && got > 0) {
            throw Error(subject_, "the entry expands past its stated size of " +
                                      std::to_string(size_) + " bytes");
        }
        if (got == 0) {
            if (given_ < size_) {
                throw Error(subject_, "corrupt entry: its data ends after " +
                                          std::to_string(given_) + " of its stated " +
                                          std::to_string(size_) + " bytes");
            }
            break;
        }
        filled += static_cast<size_t>(got);
        given_ += static_cast<uint64_t>(got);
    }
    return filled;
}

std::string Archive::Entry::ReadAll() {
    std::string contents(static_cast<size_t>(size_ - given_), '\0');
    contents.resize(Read(contents.data(), contents.size()));
    return contents;
}

}  // namespace pixcomp::documents

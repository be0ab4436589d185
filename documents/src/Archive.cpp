/*
 * Opens a zip archive with libzip, from a path or from bytes in memory, and streams its entries
 * out under their stated sizes. Both ways of opening ask libzip for its consistency checks, and a
 * refusal goes through one function that rereads the raw bytes to say what is wrong. An opened
 * archive looks entries up by name and hands each out as its own reader, which counts the bytes
 * given so far and holds the data to the stated size. Failures are thrown as Error, led by the
 * archive's name and, for an entry, the entry's name too. Handles have one owner: a move empties
 * the source, and destructors skip an empty handle.
 */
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
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace pixcomp::documents {
namespace {

// The text belongs to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string Reason(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

std::string Reason(zip_error_t* error) { return zip_error_strerror(error); }

// Reads `count` bytes at `offset` of the archive's bytes; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t count)>;

// Zip stores its numbers lowest byte first, so the loop starts at the last byte: 34 12 (hex) with
// a count of 2 gives 0x1234. A count above 4 would push the high bytes out of the result.
uint32_t Little(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

constexpr unsigned char kLocalHeader[] = {'P', 'K', 3, 4};
constexpr unsigned char kCentralHeader[] = {'P', 'K', 1, 2};
constexpr unsigned char kEndRecord[] = {'P', 'K', 5, 6};
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kCentralHeaderBytes = 46;
// A central directory read to name a duplicate: far beyond any document's.
constexpr uint32_t kMaxDirectoryBytes = 64 << 20;

bool StartsLikeZip(const ReadAt& read) {
    unsigned char start[4];
    return read(0, start, sizeof start) && std::equal(start, start + 4, kLocalHeader);
}

// The first name that the central directory lists twice, or "" when none is found (or the
// directory cannot be walked: ZIP64, a comment after the end record). libzip refuses such an
// archive without saying which name it met again.
std::string DuplicateName(const ReadAt& read, uint64_t size) {
    unsigned char end[kEndRecordBytes];
    if (size < kEndRecordBytes || !read(size - kEndRecordBytes, end, sizeof end) ||
        !std::equal(kEndRecord, kEndRecord + 4, end)) {
        return "";
    }
    // The end record holds the directory's size at byte 12 and its offset at byte 16. The size
    // comes from a damaged file, so it is checked before it is allocated; a ZIP64 archive that
    // puts 0xFFFFFFFF there stops here as well.
    const uint32_t directoryBytes = Little(end + 12, 4), directoryAt = Little(end + 16, 4);
    if (directoryBytes > kMaxDirectoryBytes) return "";
    std::vector<unsigned char> directory(directoryBytes);
    if (!read(directoryAt, directory.data(), directory.size())) return "";
    std::set<std::string> names;
    // Each header is 46 fixed bytes, then the name, an extra field and a comment, whose lengths
    // stand at bytes 28, 30 and 32. A 9-byte name with neither of the others puts the next header
    // 55 bytes on.
    for (size_t at = 0; at + kCentralHeaderBytes <= directory.size();) {
        const unsigned char* header = &directory[at];
        if (!std::equal(kCentralHeader, kCentralHeader + 4, header)) return "";
        const size_t nameBytes = Little(header + 28, 2);
        const size_t rest = nameBytes + Little(header + 30, 2) + Little(header + 32, 2);
        // The name's length is the file's own claim, so the name must end inside the directory
        // before it is read.
        if (at + kCentralHeaderBytes + nameBytes > directory.size()) return "";
        std::string name(reinterpret_cast<const char*>(header + kCentralHeaderBytes), nameBytes);
        if (!names.insert(name).second) return name;
        at += kCentralHeaderBytes + rest;
    }
    return "";
}

// libzip's refusal in the reader's words: an archive cut short (its list of entries, at the end,
// is gone) is told from a file that is no zip archive at all, and a name met twice is named.
Error Unreadable(const std::string& name, int code, const std::string& reason, const ReadAt& read,
                 uint64_t size) {
    if (code == ZIP_ER_NOZIP && StartsLikeZip(read)) {
        return Error(name,
                     "truncated or damaged zip archive: it starts as one, but the list of entries "
                     "at its end is missing");
    }
    if (code == ZIP_ER_NOZIP) return Error(name, "not a zip archive");
    if (code == ZIP_ER_EXISTS) {
        const std::string duplicate = DuplicateName(read, size);
        if (!duplicate.empty()) {
            return Error(name, "damaged zip archive: it holds two entries named " +
                                   Quoted(Printable(duplicate)));
        }
        // Reached when the directory could not be walked or showed no repeated name; libzip's code
        // alone still tells that there is one.
        return Error(name, "damaged zip archive: it holds two entries of one name");
    }
    if (code == ZIP_ER_INCONS) return Error(name, "damaged zip archive: " + reason);
    return Error(name, "cannot read the archive: " + reason);
}

ReadAt DescriptorReader(int descriptor) {
    return [descriptor](uint64_t offset, void* out, size_t count) {
        auto* bytes = static_cast<char*>(out);
        while (count > 0) {
            // pread takes its own offset and leaves the descriptor's position alone. It may give
            // fewer bytes than asked, hence the loop; an error or the end of the file before
            // `count` is met gives false.
            const ssize_t got = pread(descriptor, bytes, count, static_cast<off_t>(offset));
            if (got <= 0) return false;
            bytes += got, offset += uint64_t(got), count -= size_t(got);
        }
        return true;
    };
}

ReadAt BytesReader(const void* bytes, size_t size) {
    return [bytes, size](uint64_t offset, void* out, size_t count) {
        // Comparing with `size - offset`, once `offset` is known to be within `size`, keeps the
        // sum from wrapping. With 100 bytes, 20 at offset 90 are refused, since 10 remain.
        if (offset > size || count > size - offset) return false;
        std::memcpy(out, static_cast<const char*>(bytes) + offset, count);
        return true;
    };
}

}  // namespace

Archive Archive::Open(const std::string& path) {
    // Opened here rather than by libzip, so that a missing file or a folder is reported as for
    // any other input.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Error(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat status {};
    // Opening a directory for reading succeeds, so it has to be told apart here.
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw Error(path, "is a directory, not an OpenRaster document");
    }
    int code = 0;
    zip* archive = zip_fdopen(descriptor, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        // Built before the close, because finding the reason reads the archive again through this
        // descriptor.
        const Error error = Unreadable(path, code, Reason(code), DescriptorReader(descriptor),
                                       static_cast<uint64_t>(status.st_size));
        close(descriptor);  // zip_fdopen takes the descriptor only when it succeeds
        throw error;
    }
    return Archive(archive, path);
}

Archive Archive::FromBytes(const void* bytes, size_t size, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads it in place, so `bytes` must stay
    // valid as long as the archive is in use.
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
    zip* archive = source != nullptr
                       ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error)
                       : nullptr;
    if (archive == nullptr) {
        // A failed zip_open_from_source leaves the source with the caller; after a success the
        // archive owns it.
        if (source != nullptr) zip_source_free(source);
        const int code = zip_error_code_zip(&error);
        const std::string reason = Reason(&error);
        zip_error_fini(&error);
        throw Unreadable(name, code, reason, BytesReader(bytes, size), size);
    }
    zip_error_fini(&error);
    return Archive(archive, name);
}

Archive::~Archive() {
    // Closes the archive without writing anything back.
    if (archive_ != nullptr) zip_discard(archive_);
}

Archive::Archive(Archive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), name_(std::move(other.name_)) {}

bool Archive::Has(const std::string& entry) const {
    return zip_name_locate(archive_, entry.c_str(), 0) >= 0;
}

// The stated size must be known and within `limit` before the entry is opened, so callers can
// allocate from it. The entry reads through this archive's handle, so the archive must outlive the
// reading.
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

// Fills `out` until `count` bytes are there or the entry ends. For a 10-byte entry read 4 at a
// time, the calls give 4, 4 and 2; the third also probes for an eleventh byte, and a further call
// gives 0.
size_t Archive::Entry::Read(void* out, size_t count) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t filled = 0;
    // One byte past the stated size is asked for at the end, so that data which runs on is
    // caught there instead of being taken for the end of the entry.
    while (filled < count || given_ == size_) {
        const uint64_t wanted = std::min<uint64_t>(count - filled, size_ - given_);
        unsigned char probe;
        const bool probing = wanted == 0;
        // The probe goes into a local byte, as `out` may already be full.
        const zip_int64_t got =
            zip_fread(file_, probing ? &probe : bytes + filled, probing ? 1 : wanted);
        if (got < 0) {
            throw Error(subject_, "corrupt entry: " + Reason(zip_file_get_error(file_)));
        }
        if (probing && got > 0) {
            throw Error(subject_, "the entry expands past its stated size of " +
                                      std::to_string(size_) + " bytes");
        }
        // The end of the data is right only once every stated byte was given; sooner, the entry is
        // cut short.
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
    // Takes what earlier reads left: after 4 of 10 bytes, the other 6. An empty entry still goes
    // through Read, which probes it for data past its size.
    std::string contents(static_cast<size_t>(size_ - given_), '\0');
    contents.resize(Read(contents.data(), contents.size()));
    return contents;
}

}  // namespace pixcomp::documents

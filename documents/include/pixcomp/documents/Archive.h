// A zip archive read through libzip, entry by entry, each entry pulled as a stream that may
// never yield more than the archive states for it: an entry that claims, or expands to, more
// than its reader allows is refused before or as soon as it passes the limit, so a small archive
// cannot make its reader hold much memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;
struct zip_file;

namespace pixcomp::documents {

class Archive {
  public:
    // Opens the archive at `path`; throws Error naming `path` when it cannot be read or is
    // no zip archive.
    static Archive Open(const std::string& path);
    // The archive held in `bytes`, which must outlive it; failures name `name`.
    static Archive FromBytes(const void* bytes, size_t size, const std::string& name);

    ~Archive();
    Archive(Archive&& other) noexcept;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    Archive& operator=(Archive&&) = delete;

    const std::string& Name() const { return name_; }
    bool Has(const std::string& entry) const;

    class Entry;
    // The entry called `entry`, to be read as a stream; throws Error when it is missing, when
    // its stated size is beyond `limit` bytes, or when it cannot be opened (encrypted, an unknown
    // compression).
    Entry Open(const std::string& entry, uint64_t limit) const;

  private:
    Archive(zip* archive, std::string name) : archive_(archive), name_(std::move(name)) {}

    zip* archive_;
    std::string name_;
};

class Archive::Entry {
  public:
    ~Entry();
    Entry(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;

    // The size the archive states for the entry's contents.
    uint64_t Size() const { return size_; }
    // Fills up to `count` bytes and returns how many it gave: fewer only at the end. Throws
    // Error when the data is corrupt, or when there is more of it than the stated size.
    size_t Read(void* out, size_t count);
    // The rest of the entry.
    std::string ReadAll();

  private:
    friend class Archive;
    Entry(zip_file* file, uint64_t size, std::string subject)
        : file_(file), size_(size), subject_(std::move(subject)) {}

    zip_file* file_;
    uint64_t size_;
    uint64_t given_ = 0;
    std::string subject_;  // "ARCHIVE: ENTRY", for messages
};

}  // namespace pixcomp::documents

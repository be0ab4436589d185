// The production host: binds libpixcomp for a program that embeds it for real work (the Python
// module), where the reference host (pixcomp/host.h) would cost what only tests want of it. It
// keeps no record of any call and no table of blocks, its resolver answers the 13 services and
// nothing else, and no answer can be replaced.
//
//  - Threads: a service takes no lock but to issue or end an array's handle (once per array
//    the library creates), so threads merge side by side.
//  - Memory: MallocTracked is the system allocator (malloc, or aligned_alloc for an alignment
//    beyond malloc's), FreeTracked is free.
//  - Handles: views of memory the caller lends for one call share one version word that never
//    changes, so every access test passes without a service call. Each array the library
//    creates gets a word of its own; ending the handle moves the word on (so every copy of the
//    old handle fails its tests) and the word is issued again. Words are never freed, so a stale
//    handle stays safe to test for as long as the process runs.
//  - Failures: the library's reports and refused checks are thrown as host::Failure, which the
//    library's unwind tables carry to the caller of the entry.
#ifndef PIXCOMP_HOST_PRODUCTION_H
#define PIXCOMP_HOST_PRODUCTION_H

#include <pixcomp/abi.h>
#include <pixcomp/host.h>

#include <cstdint>
#include <vector>

namespace pixcomp::host::production {

// The resolver to hand to dravo.initialize.
PixcompResolver Resolver();

// A whole view of `length` elements at `data`, which the caller keeps (label 1) for as long as
// the call it is passed to runs.
NativeArray Borrow(void* data, int32_t length);

// The owner's disposal of an array the library created (the merged canvas): ends its handle,
// frees its block and zeroes buffer and label. Nothing is asked of the library.
void Dispose(NativeArray& array);

// The blocks MallocTracked lends on this thread while a LentBlocks lives, less those the library
// frees: what a failed call leaves with the host (a merge's canvas). They are freed when it
// ends, except the block a successful call hands out, which the caller takes with Keep.
class LentBlocks {
  public:
    LentBlocks();
    ~LentBlocks();
    LentBlocks(const LentBlocks&) = delete;
    LentBlocks& operator=(const LentBlocks&) = delete;

    void Keep(const void* block);

  private:
    friend struct Services;
    LentBlocks* outer_;
    std::vector<void*> blocks_;
};

}  // namespace pixcomp::host::production

#endif  // PIXCOMP_HOST_PRODUCTION_H

/*
 * Each library is loaded on the first call of its accessor and held in a function-local static, so
 * later calls in the process share that instance.
 */
#include "support/PixcompTest.h"

#include <cstdlib>
#include <memory>

namespace pixcomp::test {

namespace {

std::unique_ptr<host::Library> Load(const char* variable, const char* fallback) {
    const char* path = std::getenv(variable);
    // Only an unset variable selects the fallback; one set to nothing is still passed on as the
    // path.
    auto loaded = std::make_unique<host::Library>(path != nullptr ? path : fallback);
    // If this throws, the caller's static stays uninitialized and its next call loads again.
    loaded->Initialize();
    return loaded;
}

}  // namespace

host::Library& Library() {
    static std::unique_ptr<host::Library> library =
        Load("PIXCOMP_LIBRARY", PIXCOMP_DEFAULT_LIBRARY);
    return *library;
}

host::Library& PlainLibrary() {
    static std::unique_ptr<host::Library> library =
        Load("PIXCOMP_PLAIN_LIBRARY", PIXCOMP_DEFAULT_PLAIN_LIBRARY);
    return *library;
}

host::Library& SmallBandsLibrary() {
    static std::unique_ptr<host::Library> library =
        Load("PIXCOMP_SMALL_BANDS_LIBRARY", PIXCOMP_DEFAULT_SMALL_BANDS_LIBRARY);
    return *library;
}

host::Library& Lanes8Library() {
    static std::unique_ptr<host::Library> library =
        Load("PIXCOMP_LANES8_LIBRARY", PIXCOMP_DEFAULT_LANES8_LIBRARY);
    return *library;
}

host::Library& Lanes16Library() {
    static std::unique_ptr<host::Library> library =
        Load("PIXCOMP_LANES16_LIBRARY", PIXCOMP_DEFAULT_LANES16_LIBRARY);
    return *library;
}

void HostTest::SetUp() {
    host::Host::Instance().Reset();
    // Comes after the reset, so that a first load here initializes against a host in its default
    // state.
    Library();
}

void HostTest::TearDown() { host::Host::Instance().Reset(); }

}  // namespace pixcomp::test

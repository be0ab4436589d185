#include "support/PixcompTest.h"

#include <cstdlib>
#include <memory>

namespace pixcomp::test {

host::Library& Library() {
    static std::unique_ptr<host::Library> library = [] {
        const char* path = std::getenv("PIXCOMP_LIBRARY");
        auto loaded =
            std::make_unique<host::Library>(path != nullptr ? path : PIXCOMP_DEFAULT_LIBRARY);
        loaded->Initialize();
        return loaded;
    }();
    return *library;
}

void HostTest::SetUp() {
    host::Host::Instance().Reset();
    Library();
}

void HostTest::TearDown() { host::Host::Instance().Reset(); }

}  // namespace pixcomp::test

// For units that no entry reaches: the library's sources are compiled into the test binary, and
// their service slots are bound to the reference host as dravo.initialize would bind them.
#pragma once

#include <gtest/gtest.h>

// The host's header names the boundary record NativeArray from inside namespace pixcomp, where
// the library's view template of that name would hide it, so the host's header comes first.
// clang-format off
#include "pixcomp/host.h"
#include "collections/NativeArray.h"
// clang-format on
#include "frame/ServiceSlots.h"

namespace pixcomp::test {

inline void BindToReferenceHost() {
    const PixcompResolver resolver = host::Host::Instance().Resolver();
#define PIXCOMP_BIND_SLOT(token, name, Type) token##_Ptr = reinterpret_cast<Type>(resolver(name));
    PIXCOMP_SERVICES(PIXCOMP_BIND_SLOT)
#undef PIXCOMP_BIND_SLOT
}

class InternalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host().Reset();
        BindToReferenceHost();
    }
    void TearDown() override { Host().Reset(); }
    host::Host& Host() { return host::Host::Instance(); }
};

}  // namespace pixcomp::test

// For units that no entry reaches: the library's sources are compiled into the test binary, and
// their service slots are bound to the reference host as dravo.initialize would bind them.
#pragma once

#include <gtest/gtest.h>

#include "collections/NativeArray.h"
#include "pixcomp/host.h"
#include "services/ServiceSlots.h"

namespace pixcomp::test {

inline void BindToReferenceHost() {
    const PixcompResolver resolver = host::Host::Instance().Resolver();
#define PIXCOMP_BIND_SLOT(token, name, Type) \
    services::token##_Ptr = reinterpret_cast<Type>(resolver(name));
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

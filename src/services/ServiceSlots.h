// The host service slots: one library-wide address per service, written only by set-up. This file
// includes nothing else of the library so that every layer can reach the host through it.
#pragma once

#include "pixcomp/abi.h"

namespace pixcomp::services {

enum class Service : int {
#define PIXCOMP_SERVICE_ENUMERATOR(token, name, Type) token,
    PIXCOMP_SERVICES(PIXCOMP_SERVICE_ENUMERATOR)
#undef PIXCOMP_SERVICE_ENUMERATOR
};

// The slot of a service is its name with _Ptr appended; null until set-up binds it.
#define PIXCOMP_SERVICE_SLOT(token, name, Type) inline Type token##_Ptr = nullptr;
PIXCOMP_SERVICES(PIXCOMP_SERVICE_SLOT)
#undef PIXCOMP_SERVICE_SLOT

template <Service S>
struct ServiceTraits;

#define PIXCOMP_SERVICE_TRAITS(token, name, Type)  \
    template <>                                    \
    struct ServiceTraits<Service::token> {         \
        using Fn = Type;                           \
        static constexpr const char* kName = name; \
        static Fn& Slot() { return token##_Ptr; }  \
    };
PIXCOMP_SERVICES(PIXCOMP_SERVICE_TRAITS)
#undef PIXCOMP_SERVICE_TRAITS

// Asks the resolver for each service in order and stores every answer, null included, unchecked.
template <Service... Services>
void BindServices(PixcompResolver resolver) {
    ((ServiceTraits<Services>::Slot() = reinterpret_cast<typename ServiceTraits<Services>::Fn>(
          resolver(ServiceTraits<Services>::kName))),
     ...);
}

}  // namespace pixcomp::services

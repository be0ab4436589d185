// The exported face of the library, derived from the one entry table (pixcomp/abi.h): each entry
// under its bare id, dravo.initialize, and the per-entry binding and statics functions.
#include "Editor/Tasks/PixelBlends.h"
#include "Editor/Tasks/TextureTasks.h"
#include "Editor/Utilities/ImportUtilities.h"
#include "frame/EntryShapes.h"
#include "frame/Export.h"
#include "services/ServiceSlots.h"

using pixcomp::ImportUtilities;
using pixcomp::PixelBlends;
using pixcomp::TextureTasks;

// ---- Entries ----------------------------------------------------------------------------------
//
// An id may begin with a digit, which no C++ name and no unquoted assembler symbol can, so every
// entry is defined under an internal name and given its id by a quoted alias.
#define PIXCOMP_ENTRY_ALIAS(id, target) \
    asm(".globl \"" id "\"\n\t.type \"" id "\", @function\n\t.set \"" id "\", " #target "\n");
#define PIXCOMP_DEFINE_ENTRY(index, id, Class, Method, Shape, ...) \
    PIXCOMP_SHAPE_##Shape(PixcompEntry##index, Class::Method)      \
        PIXCOMP_ENTRY_ALIAS(id, PixcompEntry##index)
PIXCOMP_ENTRIES(PIXCOMP_DEFINE_ENTRY)
#undef PIXCOMP_DEFINE_ENTRY

// ---- Set-up -----------------------------------------------------------------------------------

#define PIXCOMP_DECLARE_SETUP(index, id, Class, Method, Shape, ...)                           \
    extern "C" PIXCOMP_EXPORT void PixcompExternals##index(PixcompResolver resolver) __asm__( \
        PIXCOMP_EXTERNALS_PREFIX id);                                                         \
    extern "C" PIXCOMP_EXPORT void PixcompStatics##index() __asm__(PIXCOMP_STATICS_PREFIX id);
PIXCOMP_ENTRIES(PIXCOMP_DECLARE_SETUP)
#undef PIXCOMP_DECLARE_SETUP

namespace {
using enum pixcomp::services::Service;
}

#define PIXCOMP_DEFINE_SETUP(index, id, Class, Method, Shape, ...) \
    void PixcompExternals##index(PixcompResolver resolver) {       \
        pixcomp::services::BindServices<__VA_ARGS__>(resolver);    \
    }                                                              \
    void PixcompStatics##index() {}
PIXCOMP_ENTRIES(PIXCOMP_DEFINE_SETUP)
#undef PIXCOMP_DEFINE_SETUP

extern "C" PIXCOMP_EXPORT void PixcompInitialize(PixcompResolver resolver) __asm__(
    PIXCOMP_INITIALIZE_NAME);

// Binds every entry's services in table order, then runs every entry's statics. Nothing is
// checked: a null answer is stored like any other and only reported when a call needs it.
void PixcompInitialize(PixcompResolver resolver) {
#define PIXCOMP_CALL_EXTERNALS(index, ...) PixcompExternals##index(resolver);
    PIXCOMP_ENTRIES(PIXCOMP_CALL_EXTERNALS)
#undef PIXCOMP_CALL_EXTERNALS
#define PIXCOMP_CALL_STATICS(index, ...) PixcompStatics##index();
    PIXCOMP_ENTRIES(PIXCOMP_CALL_STATICS)
#undef PIXCOMP_CALL_STATICS
}

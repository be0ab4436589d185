// The exported face of the library, derived from the one entry table (pixcomp/abi.h): each entry
// under its bare id, dravo.initialize, and the per-entry binding and statics functions.
#include "Editor/Tasks/PixelBlends.h"
#include "Editor/Tasks/TextureTasks.h"
#include "Editor/Utilities/ImportUtilities.h"
#include "frame/EntryShapes.h"
#include "frame/Export.h"
#include "merge/LayerDraw.h"
#include "services/ServiceSlots.h"

using pixcomp::ImportUtilities;
using pixcomp::PixelBlends;
using pixcomp::TextureTasks;

// ---- Entries ----------------------------------------------------------------------------------

namespace {

using pixcomp::frame::Guard;

// The routines that execute no float instruction, and so skip the floating-point guard: the
// rectangle helpers, the image test, the row flip and the byte helpers that multiply, add and
// compare. Every other routine is guarded: the blend modes composite through the compositing
// step, the float helpers, SoftLightChannel and AddOpacity compute in float, and the byte
// helpers that divide (DivideUnsignedByte, DodgeChannel, BurnChannel, DivideChannel) take their
// quotient in float, which an unmasked inexact exception would trap. The export test reads the
// shipped object and requires this split exactly: an entry whose code, or code it calls, runs
// float arithmetic is guarded, and a guarded one does run some.
using IntegerRoutines =
    pixcomp::frame::RoutineSet<&TextureTasks::GetCombinedRect, &TextureTasks::FitRectInsideRect,
                               &TextureTasks::FlipTextureY, &ImportUtilities::IsEmptyImage,
                               &PixelBlends::MultiplyUnsignedByte, &PixelBlends::ScreenUnsignedByte,
                               &PixelBlends::ExclusionChannel, &PixelBlends::HardLightChannel,
                               &PixelBlends::DifferenceChannel>;

// The boundary function of the entry whose routine is `Method`, in the entry shape `Shape`.
template <class Shape, auto Method>
constexpr Shape kEntryFunction = &pixcomp::frame::EntryFunction<
    Shape, Method, IntegerRoutines::Holds<Method>() ? Guard::Unguarded : Guard::Guarded>::Call;

}  // namespace

// An id may begin with a digit, which no C++ name and no unquoted assembler symbol can, so each
// entry's id is a quoted alias of its boundary function, made by the assembler. The directives
// need the function's symbol, which only an operand can name, so they stand in a function of
// their own that nothing calls.
#define PIXCOMP_ENTRY_ALIAS(index, id, Class, Method, Shape, ...)        \
    asm(".globl \"" id "\"\n\t.type \"" id "\", @function\n\t.set \"" id \
        "\", %c0" ::"i"(kEntryFunction<Pixcomp##Shape##Fn, &Class::Method>));
[[gnu::used]] static void PixcompEntryAliases() { PIXCOMP_ENTRIES(PIXCOMP_ENTRY_ALIAS) }
#undef PIXCOMP_ENTRY_ALIAS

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
// checked: a null answer is stored like any other and only reported when a call needs it. The
// merge's lane family is chosen here, once, asking the processor, not the resolver.
void PixcompInitialize(PixcompResolver resolver) {
    pixcomp::merge::SetUpLanes();
#define PIXCOMP_CALL_EXTERNALS(index, ...) PixcompExternals##index(resolver);
    PIXCOMP_ENTRIES(PIXCOMP_CALL_EXTERNALS)
#undef PIXCOMP_CALL_EXTERNALS
#define PIXCOMP_CALL_STATICS(index, ...) PixcompStatics##index();
    PIXCOMP_ENTRIES(PIXCOMP_CALL_STATICS)
#undef PIXCOMP_CALL_STATICS
}

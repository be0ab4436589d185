// The entries' boundary functions, derived from the shapes' function types in pixcomp/abi.h: for
// shape Xxx, EntryFunction<PixcompXxxFn, &Class::Method>::Call has exactly PixcompXxxFn's
// signature and passes its arguments to the method. So a signature changed in the header changes
// the function, or stops the build where the method no longer fits; it cannot drift.
//
// A pointer argument reaches a reference parameter as the record it points to; byte and bool
// results are widened, so they cross the boundary zero-extended to 32 bits whatever the method
// returns; a reference result crosses as its address.
#pragma once

#include <cstdint>
#include <type_traits>

#include "pixcomp/abi.h"
#include "services/FloatEnvironment.h"

namespace pixcomp {

template <class T>
struct NativeArray;

namespace frame {

// The boundary's NativeArray record read as the library's view of it, whose element type the
// method's parameter states.
template <class Record>
inline constexpr bool kIsArrayView = false;
template <class T>
inline constexpr bool kIsArrayView<NativeArray<T>> = true;

// A boundary argument as the method's parameter `To`: a record passed by address reaches a
// reference to that record, or to the library's own view of the same bytes (NativeArray<T> for
// the boundary's NativeArray); anything else passes as it is.
template <class To, class From>
To Pass(From argument) {
    if constexpr (std::is_reference_v<To> && std::is_pointer_v<From>) {
        using Record = std::remove_reference_t<To>;
        using Passed = std::remove_pointer_t<From>;
        static_assert(std::is_same_v<Record, Passed> ||
                          (std::is_same_v<Passed, ::NativeArray> && kIsArrayView<Record>),
                      "a pointer argument reaches a reference to the same record");
        static_assert(sizeof(Record) == sizeof(Passed), "the same bytes on both sides");
        return *reinterpret_cast<Record*>(argument);
    } else {
        return argument;
    }
}

// Whether an entry runs in the definition's floating-point environment (Guarded) or as the
// caller's thread runs (an entry that executes no float instruction cannot see MXCSR or raise
// an SSE exception).
enum class Guard { Guarded, Unguarded };

template <class Boundary, auto Method, Guard guard, class MethodType = decltype(Method)>
struct EntryFunction;

template <class R, class... Args, auto Method, Guard guard, class MethodResult,
          class... MethodParameters>
struct EntryFunction<R (*)(Args...), Method, guard, MethodResult (*)(MethodParameters...)> {
    static_assert(sizeof...(Args) == sizeof...(MethodParameters), "one argument per parameter");

    static R Forward(Args... args) {
        if constexpr (std::is_void_v<R>) {
            Method(Pass<MethodParameters>(args)...);
        } else if constexpr (std::is_reference_v<MethodResult>) {
            return &Method(Pass<MethodParameters>(args)...);
        } else {
            return static_cast<R>(Method(Pass<MethodParameters>(args)...));
        }
    }

    static R Call(Args... args) {
        if constexpr (guard == Guard::Guarded) {
            return services::RunInDefinitionEnvironment([=] { return Forward(args...); });
        } else {
            return Forward(args...);
        }
    }
};

// A set of routines, asked at compile time whether it holds one. Routines are told apart as
// template arguments, by what they name, not by comparing addresses, which a compiler need not
// fold (sanitizer builds do not).
template <auto Routine>
struct RoutineName {};

template <auto... Routines>
struct RoutineSet {
    template <auto Routine>
    static constexpr bool Holds() {
        return (std::is_same_v<RoutineName<Routine>, RoutineName<Routines>> || ...);
    }
};

}  // namespace frame
}  // namespace pixcomp

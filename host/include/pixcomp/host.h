// The reference host: loads libpixcomp, binds it to the 13 host services and lets tests, tools
// and benchmarks watch and steer every service answer, the way an editor host would serve them.
//
// The resolver and the services are plain C function pointers without a context argument, so
// the host is one process-wide object, Host::Instance(). It is thread-safe: one lock guards its
// state, and the checks the library calls per element on a version mismatch stay cheap.
#ifndef PIXCOMP_HOST_H
#define PIXCOMP_HOST_H

#include <pixcomp/abi.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixcomp::host {

// The 13 services, in the order of PIXCOMP_SERVICES.
enum class Service {
#define PIXCOMP_HOST_SERVICE_ENUMERATOR(token, name, type) token,
    PIXCOMP_SERVICES(PIXCOMP_HOST_SERVICE_ENUMERATOR)
#undef PIXCOMP_HOST_SERVICE_ENUMERATOR
};

inline constexpr int kServiceCount = PIXCOMP_SERVICE_COUNT;

// The full name the library asks the resolver for, e.g. "dravo_abort".
const char* ServiceName(Service service);

// ServiceType<S>::Fn is the C function type of service S.
template <Service S>
struct ServiceType;
#define PIXCOMP_HOST_SERVICE_TYPE(token, name, type) \
    template <>                                      \
    struct ServiceType<Service::token> {             \
        using Fn = type;                             \
    };
PIXCOMP_SERVICES(PIXCOMP_HOST_SERVICE_TYPE)
#undef PIXCOMP_HOST_SERVICE_TYPE

// What the host raises for a failure report: the library's own (through dravo_abort) and the
// refusals of the host's access checks. The library frames carry unwind tables, so it reaches
// the caller of the entry.
class Failure : public std::exception {
  public:
    Failure(std::string typeName, std::string message);
    const char* what() const noexcept override;  // "typeName: message"

    std::string typeName;
    std::string message;

  private:
    std::string text_;
};

// One recorded service call; fields the service does not take stay zero.
struct ServiceCall {
    Service service = Service::dravo_abort;
    const void* handleAddress = nullptr;  // the handle argument, as passed
    AtomicSafetyHandle handle{};          // its contents when the call began
    int64_t size = 0;
    int32_t alignment = 0;
    int32_t allocator = 0;  // MallocTracked and FreeTracked label
    int32_t callstacks = 0;
    void* block = nullptr;  // MallocTracked result or FreeTracked argument
    std::string typeName;   // dravo_abort arguments
    std::string message;
    // MXCSR as the service found it: the floating-point state the library called the host in.
    uint32_t mxcsr = 0;
};

// ---- The calling thread's floating-point state (MXCSR, laid out in pixcomp/abi.h) -------------

// What a caller running in `caller` may find after calling the library, or inside a service the
// library calls: its own control bits exactly, and none of its raised flags cleared.
inline bool KeepsCallersState(uint32_t caller, uint32_t found) {
    return (found & PIXCOMP_MXCSR_CONTROL_BITS) == (caller & PIXCOMP_MXCSR_CONTROL_BITS) &&
           (found & caller & PIXCOMP_MXCSR_FLAG_BITS) == (caller & PIXCOMP_MXCSR_FLAG_BITS);
}

// One call made in a chosen floating-point state.
struct FloatStateCall {
    uint32_t found = 0;              // MXCSR as the call left it, or as it was when it failed
    std::optional<Failure> failure;  // the host's failure report that ended the call, if any
};

// Runs `call` with the calling thread's MXCSR set to `mxcsr`, and nothing but the call: the
// thread's own state is back before this returns, also when a Failure ends the call (it is
// caught and handed back). Out of line, so none of the caller's own arithmetic, which may trap in
// a state with exceptions unmasked, is scheduled into the window.
FloatStateCall CallInFloatState(uint32_t mxcsr, const std::function<void()>& call);

// Decides a read, write or deallocate check; true allows the access.
using CheckPolicy = std::function<bool(Service check, const AtomicSafetyHandle& handle)>;
// Answers MallocTracked in place of the host's allocator (e.g. nullptr for a failed allocation).
using AllocatorAnswer = std::function<void*(int64_t size, int32_t alignment, int32_t label)>;

class Host {
  public:
    static Host& Instance();

    // ---- Binding -----------------------------------------------------------------------------
    // The resolver to hand to dravo.initialize. It logs every request, answers overrides
    // first, then the host's own service for each of the 13 names, and nullptr otherwise.
    PixcompResolver Resolver() const;
    std::vector<std::string> Requests() const;
    void ClearRequests();
    void OverrideAnswer(const std::string& name, void* address);  // nullptr is a valid answer
    void ClearAnswerOverrides();

    // The host's own implementation of a service, unaffected by overrides and not logged, so
    // tests can call a service the way the library does.
    void* ServiceAddress(Service service) const;
    template <Service S>
    typename ServiceType<S>::Fn ServiceFunction() const {
        return reinterpret_cast<typename ServiceType<S>::Fn>(ServiceAddress(S));
    }

    // ---- Fault injection: each setter replaces one answer; an empty value restores it. -------
    // Default: a check allows access while the handle's version counter (all but the low three
    // access bits) equals its word's, that is until the handle is released.
    void SetCheckPolicy(CheckPolicy policy);
    // Default: an aligned block of the size asked (a unique block for size 0).
    void SetAllocatorAnswer(AllocatorAnswer answer);
    // Default: true for the all-zero handle.
    void SetIsDefaultValueAnswer(std::optional<bool> answer);
    // Default: true for a handle on the temp memory word.
    void SetIsTempMemoryAnswer(std::optional<bool> answer);
    // Default: Create_Injected issues a fresh word and safety id.
    void SetCreatedHandle(std::optional<AtomicSafetyHandle> handle);
    // Default: GetTempMemoryHandle_Injected fills TempMemoryHandle().
    void SetTempMemoryHandle(std::optional<AtomicSafetyHandle> handle);
    // get_IsExecutingJob's answer; false by default.
    void SetExecutingJob(bool executing);

    // ---- Recording: every service call from any thread, in lock order; off by default. -------
    void StartRecording();
    std::vector<ServiceCall> StopRecording();

    // ---- Safety handles ----------------------------------------------------------------------
    // A fresh handle as Create_Injected issues it, without recording. Version words live as
    // long as the process, so stale handles stay safe to test.
    AtomicSafetyHandle NewHandle();
    AtomicSafetyHandle TempMemoryHandle() const;  // with the temp word's current version
    uint32_t* VersionWord(const AtomicSafetyHandle& handle) const;
    void SetVersionWord(const AtomicSafetyHandle& handle, uint32_t value);

    // ---- Tracked allocator and reports -------------------------------------------------------
    size_t LiveBlocks() const;
    size_t LiveBlocks(int32_t label) const;
    int64_t LiveBytes() const;
    // Misuse the host survives instead of crashing: unknown or mislabelled frees and the like.
    std::vector<std::string> Errors() const;
    // Calls of the dravo_abort service; refusals of the host's own checks do not count.
    size_t AbortCount() const;
    // MallocTracked calls answered without a block (out of memory, a refused size, or an
    // allocator answer of nullptr), so that a program can tell a failure that follows one.
    size_t FailedAllocations() const;

    // ---- Views over host memory --------------------------------------------------------------
    // A view spanning `length` elements of `data` with a fresh handle. Label 1 (the default)
    // says the host keeps the memory; label 4 suits blocks from the tracked allocator.
    template <class T>
    ::NativeArray View(T* data, int32_t length,
                       int32_t allocatorLabel = PIXCOMP_ALLOCATOR_NOT_OWNED) {
        ::NativeArray array{};
        array.buffer = data;
        array.length = length;
        array.maxIndex = static_cast<int32_t>(static_cast<uint32_t>(length) - 1u);
        array.safety = NewHandle();
        array.allocator = allocatorLabel;
        return array;
    }
    // The owner's disposal of a view, e.g. the merged canvas: releases the handle, frees the
    // buffer if it carries a host allocator label (2 to 63), and zeroes buffer and label.
    // These host-side steps are not service calls and are not recorded.
    void Dispose(::NativeArray& array);

    // Back to defaults: no overrides, default answers, job flag false, recording off and
    // cleared, logs, errors, abort and failed-allocation counts cleared. Live blocks and version
    // words stay.
    void Reset();

  private:
    Host() = default;
};

// Resets the host on construction and destruction, so one test's fault injection cannot leak
// into the next.
class ScopedReset {
  public:
    ScopedReset() { Host::Instance().Reset(); }
    ~ScopedReset() { Host::Instance().Reset(); }
    ScopedReset(const ScopedReset&) = delete;
    ScopedReset& operator=(const ScopedReset&) = delete;
};

// ---- The processor libpixcomp needs ----------------------------------------------------------
// The object runs AVX2 instructions from its first entry on, so a processor without them, or an
// OS that does not save the YMM registers, would end the process with SIGILL: the loader refuses
// such a processor before it opens the object. The words the decision reads:
struct ProcessorReading {
    uint32_t maxLeaf = 0;   // CPUID leaf 0 EAX: the highest basic leaf
    uint32_t leaf1Ecx = 0;  // CPUID leaf 1 ECX: OSXSAVE (bit 27), AVX (bit 28)
    uint32_t leaf7Ebx = 0;  // CPUID leaf 7, subleaf 0, EBX: AVX2 (bit 5)
    uint64_t xcr0 = 0;      // XGETBV(0), read only under OSXSAVE: XMM (bit 1) and YMM (bit 2) saved
};

inline constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
inline constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
inline constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
inline constexpr uint64_t kXcr0XmmState = 1u << 1;
inline constexpr uint64_t kXcr0YmmState = 1u << 2;

// This processor's words, by CPUID and (when the OS enabled it) XGETBV.
ProcessorReading ReadProcessor();

// Why a processor with `reading` cannot run libpixcomp.so, in one line naming what it lacks
// (AVX2, or the OS's saving of the AVX state); nothing when it can.
std::optional<std::string> ProcessorRefusal(const ProcessorReading& reading);

// A loaded libpixcomp (or any shared object with its exports).
class Library {
  public:
    // dlopen with RTLD_NOW | RTLD_LOCAL; throws std::runtime_error with dlerror's text, or,
    // before anything is opened, with the ProcessorRefusal of `processor`. Tests pass a reading
    // of their own to see the refusal on a processor that has everything.
    explicit Library(const std::string& path, const ProcessorReading& processor = ReadProcessor());
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* Symbol(const std::string& name) const;  // nullptr when missing

    // The export `id` as a function of type Fn; throws std::runtime_error naming a missing one.
    template <class Fn>
    Fn Entry(std::string_view id) const {
        return reinterpret_cast<Fn>(RequireSymbol(id));
    }

    // dravo.initialize with the host's resolver, or with another one.
    void Initialize() const;
    void Initialize(PixcompResolver resolver) const;

  private:
    void* RequireSymbol(std::string_view name) const;

    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace pixcomp::host

#endif  // PIXCOMP_HOST_H

/*
 * Opens a shared object once the processor is known to be able to run it, and finds its exports by
 * name. The constructor yields an open handle or throws; moving passes the handle on and the
 * destructor closes it, so addresses from Symbol must not be used after that. Initialize has to
 * run before an entry is called.
 */
#include <dlfcn.h>
#include <pixcomp/host.h>

#include <stdexcept>
#include <utility>

namespace pixcomp::host {

Library::Library(const std::string& path, const ProcessorReading& processor) : path_(path) {
    if (const auto refusal = ProcessorRefusal(processor)) {
        throw std::runtime_error("cannot load " + path + ": " + *refusal);
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and kept; it may also answer
        // null.
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (error ? error : "unknown error"));
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
    // Swapping leaves this object's old library to the destructor of `other`.
    std::swap(path_, other.path_);
    std::swap(handle_, other.handle_);
    return *this;
}

// A moved-from library has no handle, and dlsym(nullptr) would search the whole process.
void* Library::Symbol(const std::string& name) const {
    return handle_ != nullptr ? dlsym(handle_, name.c_str()) : nullptr;
}

void* Library::RequireSymbol(std::string_view name) const {
    void* address = Symbol(std::string(name));
    if (address == nullptr) {
        throw std::runtime_error(path_ + " does not export " + std::string(name));
    }
    return address;
}

void Library::Initialize() const { Initialize(Host::Instance().Resolver()); }

void Library::Initialize(PixcompResolver resolver) const {
    Entry<PixcompInitializeFn>(PIXCOMP_INITIALIZE_NAME)(resolver);
}

}  // namespace pixcomp::host

#include <pixcomp/documents/Routines.h>

#include <algorithm>

namespace pixcomp::documents {

void Routines::DisposeCanvas(NativeArray& canvas) const { host::Host::Instance().Dispose(canvas); }

size_t Routines::FailedAllocations() const { return host::Host::Instance().FailedAllocations(); }

Error ReportError(const std::string& subject, const host::Failure& failure) {
    std::string text = failure.typeName + ": " + failure.message;
    std::ranges::replace(text, '\n', ' ');  // some reports carry an explanation on a second line
    return Error(subject, text);
}

}  // namespace pixcomp::documents

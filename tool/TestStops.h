// Known points for the tool's own tests. With PIXCOMP_TOOL_STOP_AT=MOMENT[,MOMENT]... in its
// environment the tool stops itself (SIGSTOP) on reaching each named moment, so that a test can
// send signals while it is held exactly there and then let it go on with SIGCONT: what an
// interrupt does at each moment is then checked without any timing. Unset, nothing stops.
#pragma once

#include <string_view>

namespace pixcomp::tool {

// The moments, in the order a run meets them.
namespace moment {
// The output's temporary exists but is not yet recorded for removal (stop signals held back).
inline constexpr const char* kTemporaryCreated = "temporary-created";
// The temporary is recorded and the stop signals are let through again, before any input is read.
inline constexpr const char* kOutputOpened = "output-opened";
// Half the image's rows are written to the temporary.
inline constexpr const char* kWriting = "writing";
// The temporary is whole and flushed, just before it is renamed (stop signals held back).
inline constexpr const char* kRenaming = "renaming";
// Inside the stop-signal handler, before it removes the temporary.
inline constexpr const char* kHandlingSignal = "handling-signal";
}  // namespace moment

// Whether the environment names `name` (read once). Not for a signal handler, which asks before
// it is installed and keeps the answer.
bool StopsAt(std::string_view name);

// Stops the process when the environment names `name`.
void StopHereForTests(std::string_view name);

}  // namespace pixcomp::tool

/*
 * Raises SIGSTOP at a named point when the environment's comma-separated list, read once and kept,
 * holds that exact name.
 */
#include "TestStops.h"

#include <signal.h>

#include <cstdlib>
#include <string>

namespace pixcomp::tool {
namespace {

// ",a,b," for PIXCOMP_TOOL_STOP_AT=a,b, so that a name is found with its commas around it.
const std::string& StopList() {
    static const std::string list = [] {
        std::string commas;
        if (const char* value = std::getenv("PIXCOMP_TOOL_STOP_AT")) {
            commas.append(1, ',').append(value).append(1, ',');
        }
        return commas;
    }();
    return list;
}

}  // namespace

bool StopsAt(std::string_view name) {
    const std::string& list = StopList();
    if (list.empty() || name.empty()) return false;
    for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
        // The comma at each end of the list keeps both lookups in range. In ",ab,b," the search
        // for "b" first hits index 2, after an "a", and goes on to 4.
        if (list[at - 1] == ',' && list[at + name.size()] == ',') return true;
    }
    return false;
}

void StopHereForTests(std::string_view name) {
    if (StopsAt(name)) raise(SIGSTOP);
}

}  // namespace pixcomp::tool

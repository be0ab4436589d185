// Everything the module takes from the document readers, in this one place: the names of the
// modes and the tool's readings of a mode and a point, and layered documents read and flattened
// by the same reader and flattener as the tool's merge.
#pragma once

#include <pixcomp/abi.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Library.h"

namespace pixcomp::python {

std::vector<std::string> ModeNames();
// The tool's --mode: a name in any letter case or a signed 32-bit number.
std::optional<BlendModes> ModeFromText(std::string_view text);
// The tool's --at: "X,Y" with two signed 32-bit integers.
std::optional<std::pair<int32_t, int32_t>> PointFromText(std::string_view text);

// The document at `path` as a tree of dicts, bottom first, every layer with its pixels (hidden
// ones too). Throws documents::Error with the tool's message. Reads with the GIL released.
pybind11::dict ReadDocumentTree(const std::string& path);
// The document flattened exactly as `pixcomp merge` writes it: (rect, image). Throws
// documents::Error with the tool's message. Runs with the GIL released.
pybind11::tuple FlattenDocumentFile(const Library& library, const std::string& path);

}  // namespace pixcomp::python

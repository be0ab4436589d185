// The PNG reader's own path for the common case, apart from the fallback to libpng, so that the
// tests can see which files it takes.
#pragma once

#include <pixcomp/documents/Png.h>

#include <optional>

namespace pixcomp::documents {

// The image when the file is one the whole-buffer path takes and finds sound; nothing when it is
// libpng's to decode or to report.
std::optional<Image> DecodeCommonPng(const PngStream& stream, const std::string& name);

}  // namespace pixcomp::documents

// A layered document found by what it holds, not by its name: a Photoshop document starts with
// "8BPS", an OpenRaster one is a zip archive whose first entry is `mimetype`. A name ending in
// .ora, .psd or .psb (in any letter case) is taken as that format too, so that a damaged one is
// told as a damaged document of its kind. Opened here from a file or from bytes in memory, with
// whatever the document's layers read their pixels from kept open beside it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Document.h"

namespace pixcomp::documents {

enum class DocumentFormat { OpenRaster, Photoshop };

// How many first bytes FormatOfContent looks at.
inline constexpr size_t kFormatMarkBytes = 38;

// The format the first bytes of a file show, if they show one.
std::optional<DocumentFormat> FormatOfContent(std::string_view firstBytes);
// The format a name's extension names, if it names one.
std::optional<DocumentFormat> FormatOfName(std::string_view name);
// The format of the file at `path` by its content, then by its name; nothing for a file that
// cannot be read (its reader then says why).
std::optional<DocumentFormat> FormatOfFile(const std::string& path);

class OpenedDocument {
  public:
    virtual ~OpenedDocument() = default;
    const Document& Get() const { return document_; }

  protected:
    Document document_;
};

// Reads the document at `path`, or in `bytes` (standard input, named `name`), of the format its
// content or name shows (bytes: their content); throws Error naming it.
std::unique_ptr<OpenedDocument> OpenDocument(const std::string& path);
std::unique_ptr<OpenedDocument> OpenDocument(std::string bytes, const std::string& name);

}  // namespace pixcomp::documents

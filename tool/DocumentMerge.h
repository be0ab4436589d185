// `pixcomp merge` of a layered document (OpenRaster or Photoshop): the document read, planned and
// flattened by the documents' reader and planner (pixcomp/documents/Flatten.h says how layers
// are placed), or listed as the plan has it.
#pragma once

#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Png.h>

#include <string>

#include "Output.h"

namespace pixcomp::tool {

// A merge command line that names a document (by its content or its name) or asks for --list;
// MergeCommand.cpp reads it.
struct DocumentRequest {
    std::string document;
    std::string output;  // empty when listing
    bool list = false;
    bool json = false;
    documents::UnknownModes unknown = documents::UnknownModes::Refuse;
    documents::PngWriting writing;  // its jobs also decode the layers
};

int RunDocumentMerge(const DocumentRequest& request);

// Flattens the document in `bytes` (standard input's, already read) to `output`, its layers
// decoded by `jobs` threads.
int RunDocumentMerge(Output& output, std::string bytes, const std::string& name, int jobs);

// The merge help's paragraph on documents.
std::string DocumentMergeHelp();

}  // namespace pixcomp::tool

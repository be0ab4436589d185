// `pixcomp merge` of an OpenRaster document: the document read and flattened by the documents'
// reader and flattener (pixcomp/documents/Flatten.h says how layers are placed), or listed.
#pragma once

#include <pixcomp/documents/Png.h>

#include <string>

namespace pixcomp::tool {

// A merge command line that names an OpenRaster document (FILE.ora, in any letter case) or asks
// for --list; MergeCommand.cpp reads it.
struct DocumentRequest {
    std::string document;
    std::string output;  // empty when listing
    bool list = false;
    documents::PngWriting writing;  // its jobs also decode the layers
};

int RunDocumentMerge(const DocumentRequest& request);

// The merge help's paragraph on documents.
std::string DocumentMergeHelp();

}  // namespace pixcomp::tool

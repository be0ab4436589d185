// A layered document turned into the merges that flatten it (the plan), flattened with the
// library exactly as the same layers given one by one would be merged, and listed as the plan
// has it: the merge runs the plan and --list prints it, so both apply the same rules of
// visibility, isolation and refusal.
//
// A layer at x, y (its top-left pixel, y down, in the image's pixels) goes to the merge with its
// bottom-left pixel at x, height - y - its height, in the merge's coordinates, whose y runs up
// from the image's bottom row. Layers are first clipped to the image, and the canvas is the
// image's own rectangle, so the flattened image is exactly the document's size with uncovered
// pixels clear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Document.h"
#include "Merge.h"
#include "Routines.h"

namespace pixcomp::documents {

// What the plan does with a shown layer or stack whose mode the library lacks.
enum class UnknownModes { Refuse, AsNormal, LeaveOut };

// The part of a layer inside the image: its first column and row, and where it goes in the
// merge's coordinates.
struct Clip {
    int32_t column = 0;
    int32_t row = 0;
    RectInt rect{};
};

// One input of a merge: a layer clipped to the image, a stack merged on its own from `inner`,
// or a clipping run: its base layer (`node`, `clip`) and the layers clipped to it, each cut to
// the base's rectangle (`inner`, the base first).
struct PlannedLayer {
    const DocumentNode* node = nullptr;
    BlendModes mode = BlendModes_Normal;
    Clip clip;                        // layers and clipping runs
    std::vector<PlannedLayer> inner;  // stacks and clipping runs, bottom first
    bool clipping = false;            // a clipping run
};

// One line of a listing: every layer and stack, bottom first, a stack before its children.
struct PlanEntry {
    const DocumentNode* node = nullptr;
    int depth = 0;
    bool hidden = false;  // itself, or a stack around it
    // The part of the image it covers, in the document's coordinates (y down): a layer's
    // rectangle clipped to the image, a stack's the union of its shown children's.
    std::optional<RectInt> covered;
    std::string refusal;  // why the merge refuses it, when it does (the node's own reason)
    std::string warning;  // what the merge does instead of refusing it, when it does
};

struct Plan {
    const Document* document = nullptr;
    std::string name;                  // the document, for messages
    std::vector<PlannedLayer> layers;  // the image's merge, bottom first
    std::vector<PlanEntry> entries;
    int layerCount = 0;
    std::string refusal;                // the first refusal, naming its node, or empty
    std::vector<std::string> warnings;  // one line per layer merged as Normal or left out
};

// The merges that flatten `document` bottom first: hidden layers and stacks left out (and every
// layer inside a hidden stack), each isolated stack merged on its own and placed as one layer
// with its mode and opacity. A shown node with a refusal, or whose mode the library lacks (unless
// `unknown` says otherwise), makes the plan refused.
Plan PlanDocument(const Document& document, const std::string& name,
                  UnknownModes unknown = UnknownModes::Refuse);

// Runs the plan: each layer's pixels read (by `jobs` threads, a few layers ahead of the run),
// opacities applied with AddOpacity, each isolated stack merged on its own (MergeTextures), the
// root stack's opacity applied to the result. Throws the plan's refusal naming the document;
// other failures name `subject`, the first in document order whatever the threads.
Canvas RunPlan(const Routines& library, const Plan& plan, const std::string& subject,
               int jobs = 1);

// The lines a listing prints: the image's size, then every layer and stack, bottom first, in
// the document's coordinates.
std::string ListPlan(const Plan& plan);
// The same as one JSON object, for pipelines.
std::string ListPlanJson(const Plan& plan);

}  // namespace pixcomp::documents

// One merge of a layer stack through the exported entry, as an editor calls it: host views over
// the layer addresses, rectangles and modes, and disposal of the merged canvas afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Stacks.h"
#include "pixcomp/abi.h"
#include "pixcomp/host.h"

namespace pixcomp::bench {

// The object at `path`, loaded and initialised once per process; shared by every thread.
inline host::Library& LoadedLibrary(const std::string& path) {
    static std::map<std::string, std::unique_ptr<host::Library>> libraries;
    auto& slot = libraries[path];
    if (!slot) {
        slot = std::make_unique<host::Library>(path);
        slot->Initialize();
    }
    return *slot;
}

// The views of one stack with one mode per layer, made once and merged many times.
class StackMerge {
  public:
    StackMerge(host::Library& library, const Stack& stack, std::vector<BlendModes> modes)
        : merge_(library.Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures)),
          modes_(std::move(modes)) {
        for (const Layer& layer : stack.layers) {
            addresses_.push_back(reinterpret_cast<intptr_t>(layer.pixels.data()));
            rects_.push_back(layer.rect);
        }
        host::Host& host = host::Host::Instance();
        textures_ = host.View(addresses_.data(), int32_t(addresses_.size()));
        sizes_ = host.View(rects_.data(), int32_t(rects_.size()));
        blendModes_ = host.View(modes_.data(), int32_t(modes_.size()));
    }

    // Merges and returns the canvas, which the caller disposes.
    ::NativeArray Merge() {
        MergeOutput output;
        merge_(&textures_, &sizes_, &blendModes_, &output);
        return output.mergedTexture;
    }

  private:
    PixcompMergeTexturesFn merge_;
    std::vector<intptr_t> addresses_;
    std::vector<RectInt> rects_;
    std::vector<BlendModes> modes_;
    ::NativeArray textures_, sizes_, blendModes_;
};

}  // namespace pixcomp::bench

// Calls on several threads at once, each on its own pixels, while the host changes the access
// bits of a version word they all share: the library reads the word afresh at every access and
// keeps nothing of its own between calls.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/PixcompTest.h"
#include "texture/TextureSupport.h"

namespace pixcomp::test {
namespace {

class ViewConcurrencyTest : public HostTest {};

TEST_F(ViewConcurrencyTest, CallsOverlapWhileTheHostChangesTheVersionWord) {
    const auto addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
    const auto isEmptyImage = Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage);
    const auto flipTextureY = Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);
    const AtomicSafetyHandle shared = Host().NewHandle();
    std::atomic<bool> done = false;

    // Only the access bits change, so every check the library asks for is allowed.
    std::thread host([&] {
        for (uint32_t bits = 0; !done; bits = (bits + 1) & 7u) {
            Host().SetVersionWord(shared, static_cast<uint32_t>(shared.version) | bits);
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            std::vector<Color32> pixels = Numbered(64);
            for (Color32& pixel : pixels) pixel.a = static_cast<uint8_t>(t + 1);
            const std::vector<Color32> original = pixels;
            NativeArray view = Host().View(pixels.data(), 64);
            view.safety = shared;
            int2 size{8, 8};
            for (int round = 0; round < 200; ++round) {
                addOpacity(&view, 1.0f);
                if (isEmptyImage(&view) != 0u) ++wrong;
                flipTextureY(pixels.data(), 64, &size);
                flipTextureY(pixels.data(), 64, &size);
            }
            if (pixels != original) ++wrong;
        });
    }
    for (std::thread& caller : callers) caller.join();
    done = true;
    host.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Host().LiveBlocks(4), 0u);
    EXPECT_EQ(Host().AbortCount(), 0u);
}

}  // namespace
}  // namespace pixcomp::test

// The production host (pixcomp/host/production.h) serving the library itself: the merge of the
// boundary header's example, a failed merge (whose canvas it must take back: the sanitizer
// build's leak check sees one it does not), handles ended and their words issued again, and
// threads merging and flipping at once (the thread-sanitizer build runs that one).
#include <gtest/gtest.h>
#include <pixcomp/host/production.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pixcomp::host;

Library& Bound() {
    static Library* library = [] {
        const char* chosen = std::getenv("PIXCOMP_LIBRARY");
        auto* loaded = new Library(chosen && *chosen ? chosen : PIXCOMP_DEFAULT_LIBRARY);
        loaded->Initialize(production::Resolver());
        return loaded;
    }();
    return *library;
}

template <class Fn>
Fn ServiceOf(const char* name) {
    return reinterpret_cast<Fn>(production::Resolver()(name));
}

bool Same(const Color32& a, const Color32& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The header's two layers: 2 x 2 opaque, and half-covering red multiplied onto (1, 1).
struct ExampleStack {
    Color32 backdrop[4] = {
        {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}};
    Color32 shade[1] = {{255, 0, 0, 128}};
    intptr_t textures[2] = {reinterpret_cast<intptr_t>(backdrop),
                            reinterpret_cast<intptr_t>(shade)};
    RectInt rects[2] = {{0, 0, 2, 2}, {1, 1, 1, 1}};
    BlendModes modes[2] = {BlendModes_Normal, BlendModes_Multiply};

    MergeOutput Merge(int32_t modeCount) {
        NativeArray texturesView = production::Borrow(textures, 2);
        NativeArray rectsView = production::Borrow(rects, 2);
        NativeArray modesView = production::Borrow(modes, modeCount);
        MergeOutput output{};
        production::LentBlocks lent;
        Bound().Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures)(
            &texturesView, &rectsView, &modesView, &output);
        lent.Keep(output.mergedTexture.buffer);
        return output;
    }
};

// Rows from the bottom, as the canvas stores them.
const Color32 kExampleCanvas[4] = {
    {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 255, 255, 255}, {255, 126, 126, 255}};

TEST(ProductionHostTest, MergesTheHeadersExampleAndTakesTheCanvasBack) {
    ExampleStack stack;
    MergeOutput output = stack.Merge(2);
    ASSERT_EQ(output.mergedTexture.length, 4);
    const auto* canvas = static_cast<const Color32*>(output.mergedTexture.buffer);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Same(canvas[i], kExampleCanvas[i])) << i;
    const AtomicSafetyHandle handle = output.mergedTexture.safety;
    production::Dispose(output.mergedTexture);
    EXPECT_EQ(output.mergedTexture.buffer, nullptr);
    AtomicSafetyHandle copy = handle;
    EXPECT_THROW(ServiceOf<PixcompHandleCheckFn>(PIXCOMP_SAFETY_SERVICE
                                                 "CheckReadAndThrowNoEarlyOut_Injected")(&copy),
                 Failure);
}

TEST(ProductionHostTest, AFailedMergeIsAFailureAndLeavesNothingWithTheHost) {
    ExampleStack stack;
    try {
        stack.Merge(1);
        FAIL() << "the merge of two layers with one mode must fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.typeName, "System.IndexOutOfRangeException");
        EXPECT_EQ(failure.message, "Index 1 is out of range of '1' Length.");
    }
    MergeOutput output = stack.Merge(2);  // and the host serves on
    EXPECT_TRUE(
        Same(static_cast<const Color32*>(output.mergedTexture.buffer)[3], kExampleCanvas[3]));
    production::Dispose(output.mergedTexture);
}

TEST(ProductionHostTest, EndedHandlesFailTheirTestsWhenTheirWordsAreIssuedAgain) {
    const auto create = ServiceOf<PixcompHandleFillFn>(PIXCOMP_SAFETY_SERVICE "Create_Injected");
    const auto release = ServiceOf<PixcompHandleCheckFn>(PIXCOMP_SAFETY_SERVICE "Release_Injected");
    const auto read = ServiceOf<PixcompHandleCheckFn>(PIXCOMP_SAFETY_SERVICE
                                                      "CheckReadAndThrowNoEarlyOut_Injected");
    AtomicSafetyHandle first{};
    create(&first);
    AtomicSafetyHandle copy = first;
    EXPECT_NO_THROW(read(&copy));
    EXPECT_EQ(static_cast<uint32_t>(first.version), *first.versionWord);  // no check is called
    release(&copy);

    AtomicSafetyHandle again{};
    create(&again);
    EXPECT_EQ(again.versionWord, first.versionWord) << "an ended handle's word is issued again";
    EXPECT_NE(again.version, first.version);
    copy = first;
    release(&copy);  // a stale copy ends nothing
    AtomicSafetyHandle live = again;
    EXPECT_NO_THROW(read(&live));
    copy = first;
    try {
        read(&copy);
        FAIL() << "an ended handle must be refused";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.typeName, "System.InvalidOperationException");
        EXPECT_EQ(failure.message,
                  "The Native Container has been deallocated, it is not allowed to access it");
    }
    release(&live);
}

TEST(ProductionHostTest, TheResolverAnswersTheThirteenServicesAndNothingElse) {
#define PIXCOMP_EXPECT_ANSWER(token, name, type) \
    EXPECT_NE(production::Resolver()(name), nullptr) << name;
    PIXCOMP_SERVICES(PIXCOMP_EXPECT_ANSWER)
#undef PIXCOMP_EXPECT_ANSWER
    EXPECT_EQ(production::Resolver()("dravo_abort2"), nullptr);
    EXPECT_EQ(production::Resolver()(""), nullptr);
}

// Each thread merges the example and flips the canvas (a temporary from MallocTracked, disposed
// by the library through the host) over and over, then gives the canvas back.
TEST(ProductionHostConcurrencyTest, ThreadsMergeAndFlipAtOnce) {
    const auto flip = Bound().Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ExampleStack stack;
            for (int i = 0; i < 200; ++i) {
                MergeOutput output = stack.Merge(2);
                auto* canvas = static_cast<Color32*>(output.mergedTexture.buffer);
                int2 size{2, 2};
                flip(canvas, 4, &size);
                wrong[t] +=
                    !Same(canvas[0], kExampleCanvas[2]) || !Same(canvas[1], kExampleCanvas[3]);
                production::Dispose(output.mergedTexture);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace

// Work spread over threads (Workers.h) and the document reader that decodes its layers with it:
// results come back in submission order with no more than the bound made ahead, the first
// failure in that order is the one thrown whatever finished first, a queue let go early runs
// nothing more, and a document read on many threads is the document read on one, failures
// included: its layers decoded by the threads of a plan's run. These suites also run under the
// thread sanitizer.
#include <gtest/gtest.h>
#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Photoshop.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Workers.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveRecords.h"
#include "support/PsdWriter.h"

namespace pixcomp::documents {
namespace {

using std::chrono::microseconds;

constexpr int kJobCounts[] = {1, 2, 3, 8};

TEST(WorkersTest, AvailableCoresAreTheAffinityMasksCount) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(AvailableCores(), CPU_COUNT(&set));
    EXPECT_GE(AvailableCores(), 1);
}

// Tasks of random lengths, so that later ones often finish first.
TEST(WorkersTest, OrderedWorkGivesResultsInOrderWithAtMostTheBoundAhead) {
    for (int jobs : kJobCounts) {
        for (size_t ahead : {size_t{1}, size_t{2}, size_t{5}}) {
            SCOPED_TRACE(testing::Message() << jobs << " jobs, " << ahead << " ahead");
            std::atomic<int> made{0}, mostMade{0};
            std::mt19937 random(uint32_t(jobs * 10 + ahead));
            OrderedWork<int> work(jobs, ahead);
            std::vector<int> taken;
            const auto take = [&] {
                taken.push_back(work.Take());
                --made;
            };
            for (int i = 0; i < 60; ++i) {
                if (work.Full()) take();
                const int pause = int(random() % 300);
                work.Submit([i, pause, &made, &mostMade] {
                    std::this_thread::sleep_for(microseconds(pause));
                    const int now = ++made;
                    for (int most = mostMade;
                         now > most && !mostMade.compare_exchange_weak(most, now);) {
                    }
                    return i;
                });
            }
            while (!work.Empty()) take();
            std::vector<int> expected(60);
            for (int i = 0; i < 60; ++i) expected[size_t(i)] = i;
            EXPECT_EQ(taken, expected);
            EXPECT_LE(mostMade.load(), int(ahead));
        }
    }
}

TEST(WorkersTest, TheFirstFailureInSubmissionOrderIsThrownWhateverFailedFirst) {
    for (int jobs : kJobCounts) {
        SCOPED_TRACE(testing::Message() << jobs << " jobs");
        std::atomic<int> ran{0};
        OrderedWork<int> work(jobs, 4);
        work.Submit([&] { return ++ran, 0; });
        work.Submit([&]() -> int {
            ++ran;
            std::this_thread::sleep_for(microseconds(2000));
            throw std::runtime_error("second");
        });
        work.Submit([&]() -> int {
            ++ran;
            throw std::runtime_error("third");
        });
        EXPECT_EQ(work.Take(), 0);
        try {
            work.Take();
            ADD_FAILURE() << "the second task's failure was not thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "second");
        }
        // On the caller's thread alone, the third never runs: the plain loop stops at the second.
        if (jobs == 1) {
            EXPECT_EQ(ran.load(), 2);
        }
    }
}

TEST(WorkersTest, AQueueLetGoEarlyStartsNothingMoreAndWaitsForWhatRuns) {
    for (int jobs : kJobCounts) {
        std::atomic<int> started{0}, finished{0};
        {
            OrderedWork<int> work(jobs, 64);
            for (int i = 0; i < 64; ++i) {
                work.Submit([&] {
                    ++started;
                    std::this_thread::sleep_for(microseconds(500));
                    return ++finished;
                });
            }
            std::this_thread::sleep_for(microseconds(700));
        }
        EXPECT_EQ(started.load(), finished.load()) << jobs << " jobs";
        EXPECT_LT(started.load(), 64) << jobs << " jobs";
    }
}

TEST(WorkersTest, ParallelForRunsEveryIndexOnceAndThrowsTheLowestFailure) {
    for (int jobs : kJobCounts) {
        SCOPED_TRACE(testing::Message() << jobs << " jobs");
        std::vector<std::atomic<int>> runs(500);
        ParallelFor(jobs, runs.size(), [&](size_t i) { ++runs[i]; });
        for (const auto& count : runs) ASSERT_EQ(count.load(), 1);
        try {
            ParallelFor(jobs, 100, [](size_t i) {
                if (i == 90) throw std::runtime_error("90");
                if (i == 30) {
                    std::this_thread::sleep_for(microseconds(1000));
                    throw std::runtime_error("30");
                }
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "30");
        }
    }
}

// ---- A document read on many threads ------------------------------------------------------------

std::string Encoded(const Image& image, int jobs = 1) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    WritePng(stream, "layer.png", image, {}, {kFastCompression, jobs});
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

Image Layer(int index) {
    Image image{40 + index, 30, {}};
    for (int i = 0; i < image.width * image.height; ++i) {
        image.pixels.push_back(Color32{uint8_t(i * 7 + index), uint8_t(i >> 3), uint8_t(index * 40),
                                       uint8_t(255 - i % 200)});
    }
    return image;
}

// Bands of 256 KB: a canvas of 1000 x 400 has 26, which the threads share.
TEST(WorkersTest, TheWriterOnManyThreadsWritesTheBytesOfOne) {
    Image image{1000, 400, {}};
    for (int i = 0; i < image.width * image.height; ++i) {
        image.pixels.push_back(
            Color32{uint8_t(i / 1000), uint8_t(i % 251), uint8_t(i % 3 * 90), 255});
    }
    const std::string alone = Encoded(image);
    for (int jobs : kJobCounts) EXPECT_EQ(Encoded(image, jobs), alone) << jobs << " jobs";
}

// A document of `count` layers, each its own PNG but the last two, which share the first's;
// `damaged` names a layer whose PNG is cut short and `missing` one whose src is not there.
std::string DocumentBytes(int count, int damaged, int missing) {
    std::vector<fuzz::ArchiveRecord> records = {{"mimetype", "image/openraster"}};
    std::string xml = "<image w=\"64\" h=\"48\"><stack>";
    for (int i = 0; i < count; ++i) {
        const int shared = i >= count - 2 ? 0 : i;
        const std::string src =
            i == missing ? "gone.png" : "layer" + std::to_string(shared) + ".png";
        xml += "<layer name=\"l" + std::to_string(i) + "\" src=\"" + src + "\"/>";
        if (shared != i || i == missing) continue;
        std::string png = Encoded(Layer(i));
        if (i == damaged) png.resize(png.size() / 2);
        records.emplace_back("layer" + std::to_string(i) + ".png", png);
    }
    records.emplace_back("stack.xml", xml + "</stack></image>");
    return fuzz::ZipStored(records);
}

// Stands in for the library in a plan's run: the "merge" folds every pixel of every layer, in
// order, into the canvas, so that the result shows each layer's bytes and where it came in the
// stack, and nothing of the library's arithmetic is needed to compare runs.
class FoldingRoutines : public Routines {
  public:
    void FlipTextureY(Color32*, int32_t, int32_t) const override {}
    void AddOpacity(Image&, float) const override {}
    RectInt GetCombinedRect(std::vector<RectInt> rects) const override {
        int32_t left = rects[0].x, bottom = rects[0].y;
        int32_t right = left + rects[0].width, top = bottom + rects[0].height;
        for (const RectInt& rect : rects) {
            left = std::min(left, rect.x);
            bottom = std::min(bottom, rect.y);
            right = std::max(right, rect.x + rect.width);
            top = std::max(top, rect.y + rect.height);
        }
        return {left, bottom, right - left, top - bottom};
    }
    void MergeTextures(const std::vector<const Color32*>& layers, std::vector<RectInt> rects,
                       std::vector<BlendModes>, MergeOutput& output) const override {
        const RectInt canvas = GetCombinedRect(rects);
        const size_t size = size_t(canvas.width) * size_t(canvas.height);
        auto* pixels = static_cast<uint32_t*>(std::calloc(size, 4));
        for (size_t i = 0; i < layers.size(); ++i) {
            const size_t count = size_t(rects[i].width) * size_t(rects[i].height);
            for (size_t j = 0; j < count; ++j) {
                uint32_t word;
                std::memcpy(&word, &layers[i][j], 4);
                pixels[j % size] = (pixels[j % size] * 31 + uint32_t(i)) ^ word;
            }
        }
        output.combinedRect = canvas;
        output.mergedTexture = {};
        output.mergedTexture.buffer = pixels;
        output.mergedTexture.length = int32_t(size);
    }
    void DisposeCanvas(NativeArray& canvas) const override {
        std::free(canvas.buffer);
        canvas.buffer = nullptr;
    }
    size_t FailedAllocations() const override { return 0; }
};

// The document read, planned and run on `jobs` threads: its canvas, or the failure's message.
std::string Outcome(const std::string& bytes, int jobs, std::vector<Color32>* canvas = nullptr) {
    try {
        const Archive archive = Archive::FromBytes(bytes.data(), bytes.size(), "doc.ora");
        const Document document = ReadDocument(archive);
        const Plan plan = PlanDocument(document, "doc.ora");
        const Canvas merged = RunPlan(FoldingRoutines(), plan, "doc.ora", jobs);
        if (canvas != nullptr) *canvas = merged.image.pixels;
        return "";
    } catch (const Error& error) {
        return error.what();
    }
}

bool SameBytes(const std::vector<Color32>& a, const std::vector<Color32>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

TEST(WorkersTest, ADocumentRunOnManyThreadsIsTheDocumentRunOnOne) {
    const std::string whole = DocumentBytes(24, -1, -1);
    std::vector<Color32> alone;
    ASSERT_EQ(Outcome(whole, 1, &alone), "");
    for (int jobs : kJobCounts) {
        std::vector<Color32> canvas;
        ASSERT_EQ(Outcome(whole, jobs, &canvas), "") << jobs << " jobs";
        EXPECT_TRUE(SameBytes(canvas, alone)) << jobs << " jobs";
    }
    // Failures early and late in the stack, either kind first: what one thread reports, the first
    // failure in document order, is what many report. A missing src is found with the headers,
    // before any pixel; a PNG cut short only when its layer is decoded.
    const std::pair<int, int> failures[] = {{20, 3}, {3, 20}, {12, -1}, {-1, 12}, {0, 21},
                                            {5, -1}, {21, -1}};
    for (const auto& [damaged, missing] : failures) {
        const std::string bytes = DocumentBytes(24, damaged, missing);
        const std::string expected = Outcome(bytes, 1);
        ASSERT_NE(expected, "");
        for (int jobs : kJobCounts) {
            EXPECT_EQ(Outcome(bytes, jobs), expected) << jobs << " jobs";
        }
    }
}

// A Photoshop document's layers decode on the run's threads too, each from the mapped bytes with
// its own channels: every compression, inside an isolated group and out.
TEST(WorkersTest, APhotoshopDocumentRunOnManyThreadsIsTheDocumentRunOnOne) {
    const test::psd::Compression compressions[] = {
        test::psd::Compression::Raw, test::psd::Compression::Rle, test::psd::Compression::Zip,
        test::psd::Compression::ZipPredicted};
    test::psd::Document written;
    written.width = 64;
    written.height = 48;
    for (int i = 0; i < 24; ++i) {
        if (i == 12) written.layers.push_back(test::psd::GroupEnd());
        const Image image = Layer(i);
        test::psd::Layer layer;
        layer.name = "l" + std::to_string(i);
        layer.left = i - 4;
        layer.top = i % 7;
        layer.width = image.width;
        layer.height = image.height;
        layer.pixels = image.pixels;
        layer.compression = compressions[i % 4];
        written.layers.push_back(layer);
        if (i == 17) written.layers.push_back(test::psd::Group("inner", "mul ", 200));
    }
    const std::string bytes = test::psd::Write(written);
    const Document document = ReadPhotoshop(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size(), "doc.psd");
    const Plan plan = PlanDocument(document, "doc.psd");
    ASSERT_EQ(plan.refusal, "");
    const std::vector<Color32> alone = RunPlan(FoldingRoutines(), plan, "doc.psd", 1).image.pixels;
    for (int jobs : kJobCounts) {
        const Canvas canvas = RunPlan(FoldingRoutines(), plan, "doc.psd", jobs);
        EXPECT_TRUE(SameBytes(canvas.image.pixels, alone)) << jobs << " jobs";
    }
}

}  // namespace
}  // namespace pixcomp::documents

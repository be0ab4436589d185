// Loads the library through the reference host, exactly as an editor would, and composites a few
// pixels with the Normal entry, printing each step.
#include <cstdio>
#include <exception>

#include "pixcomp/abi.h"
#include "pixcomp/host.h"

int main(int argc, char** argv) {
    // The first argument, if given, replaces the library path built into the program.
    const char* path = argc > 1 ? argv[1] : PIXCOMP_DEFAULT_LIBRARY;
    try {
        pixcomp::host::Library library(path);
        library.Initialize();
        auto normal = library.Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal);
        auto multiply = library.Entry<PixcompByteFn>(PIXCOMP_ID_PixelBlends_MultiplyUnsignedByte);

        std::printf("pixcomp: %s\n", path);
        // Each pair holds the pixel below, then the one laid over it: a half-transparent top on an
        // opaque and on a half-transparent base, a nearly clear top on an empty base, and an
        // opaque top on an opaque base.
        const Color32 layers[][2] = {
            {{10, 20, 30, 255}, {200, 100, 50, 128}},
            {{10, 20, 30, 128}, {200, 100, 50, 128}},
            {{0, 0, 0, 0}, {255, 255, 255, 7}},
            {{40, 90, 200, 255}, {255, 0, 0, 255}},
        };
        for (const auto& pair : layers) {
            Color32 prev = pair[0], in = pair[1], out{};
            normal(&prev, &in, &out);
            std::printf("Normal (%3d,%3d,%3d,%3d) over (%3d,%3d,%3d,%3d) -> (%3d,%3d,%3d,%3d)\n",
                        in.r, in.g, in.b, in.a, prev.r, prev.g, prev.b, prev.a, out.r, out.g, out.b,
                        out.a);
        }
        std::printf("MultiplyUnsignedByte(128, 128) = %u\n", multiply(128, 128));
    } catch (const std::exception& e) {
        // Unwinding has already destroyed the library object here; the message goes to stderr,
        // apart from the results, and the exit status is 1.
        std::fprintf(stderr, "pixcomp demo: %s\n", e.what());
        return 1;
    }
    return 0;
}

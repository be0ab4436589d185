// A host built on the installed reference host: loads the installed object through it and
// composites one pixel with Normal.
#include <pixcomp/host.h>

#include <cstdio>

int main() {
    pixcomp::host::Library library(PIXCOMP_LIBRARY_PATH);
    library.Initialize();
    auto normal = library.Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal);
    Color32 canvas{10, 20, 30, 128}, layer{200, 100, 50, 128}, out{};
    normal(&canvas, &layer, &out);
    std::printf("Normal: (%d, %d, %d, %d)\n", out.r, out.g, out.b, out.a);
    return out.r == 137 && out.g == 73 && out.b == 43 && out.a == 191 ? 0 : 1;
}

/* A host in plain C: loads libpixcomp, binds it, and composites one pixel with Normal. Blend
 * entries need no service but the abort service; the library never calls a null one. */
#include <dlfcn.h>
#include <pixcomp/abi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Abort(const char* type, const char* message) { /* must not return */
    fprintf(stderr, "%s: %s\n", type, message);
    exit(2);
}

static void* Resolve(const char* name) {
    return strcmp(name, "dravo_abort") == 0 ? (void*)Abort : NULL;
}

int main(void) {
    void* library = dlopen(PIXCOMP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    ((PixcompInitializeFn)dlsym(library, PIXCOMP_INITIALIZE_NAME))(Resolve);
    PixcompBlendFn normal = (PixcompBlendFn)dlsym(library, PIXCOMP_ID_PixelBlends_Normal);
    Color32 canvas = {10, 20, 30, 255}, layer = {200, 100, 50, 128}, out;
    normal(&canvas, &layer, &out);
    printf("Normal: (%d, %d, %d, %d)\n", out.r, out.g, out.b, out.a);
    return out.r == 105 && out.g == 60 && out.b == 40 && out.a == 255 ? 0 : 1;
}

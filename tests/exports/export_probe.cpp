// Loads the object as a host does, with every relocation resolved at once, and looks up each name.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY NAMES\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    std::ifstream names(argv[2]);
    int missing = 0, found = 0;
    for (std::string name; std::getline(names, name);) {
        if (name.empty()) continue;
        if (dlsym(library, name.c_str()) == nullptr) {
            std::fprintf(stderr, "missing: %s\n", name.c_str());
            ++missing;
        } else {
            ++found;
        }
    }
    std::printf("resolved %d names, %d missing\n", found, missing);
    return missing == 0 ? 0 : 1;
}

// Releasing what the imaging library's loaders leave behind on a failed
// load, so that the fuzzer's memory measures our code and not theirs.
//
// Allegro's PNG loader makes its bitmap (as large as the header says)
// before libpng has read the image data; when libpng then fails on damaged
// data it jumps back to the loader's setjmp, which frees libpng's state but
// not the bitmap.  The tool loads once and ends after a failed load, so the
// leak costs it nothing, but a fuzzer loading damaged files by the million
// runs out of memory.  This file, linked into fuzz_image only, stands in
// front of the library's create_bitmap_ex and destroy_bitmap and of its
// loaders load_png, load_lbm and load_bitmap (the libraries call each other
// through their symbol tables, so ours are taken): every bitmap made during
// one loader call and neither destroyed nor returned by it is destroyed when
// the call returns.
#include <allegro.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool in_loader = false;
std::vector<BITMAP*> made_in_loader;

template <typename Function>
Function next_symbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "loader_leaks: %s not found in the imaging library\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

using create_function = BITMAP* (*)(int, int, int);
using destroy_function = void (*)(BITMAP*);
using load_function = BITMAP* (*)(AL_CONST char*, RGB*);

destroy_function real_destroy() {
    static const destroy_function f = next_symbol<destroy_function>("destroy_bitmap");
    return f;
}

}  // namespace

extern "C" BITMAP* create_bitmap_ex(int color_depth, int width, int height) {
    static const create_function real = next_symbol<create_function>("create_bitmap_ex");
    BITMAP* b = real(color_depth, width, height);
    if (in_loader && b) made_in_loader.push_back(b);
    return b;
}

extern "C" void destroy_bitmap(BITMAP* b) {
    made_in_loader.erase(std::remove(made_in_loader.begin(), made_in_loader.end(), b), made_in_loader.end());
    real_destroy()(b);
}

// Runs one loader and destroys what it made but did not return.
static BITMAP* load_collecting(load_function real, AL_CONST char* filename, RGB* palette) {
    made_in_loader.clear();
    in_loader = true;
    BITMAP* loaded = real(filename, palette);
    in_loader = false;
    for (BITMAP* b : made_in_loader)
        if (b != loaded) real_destroy()(b);
    made_in_loader.clear();
    return loaded;
}

extern "C" BITMAP* load_bitmap(AL_CONST char* filename, RGB* palette) {
    static const load_function real = next_symbol<load_function>("load_bitmap");
    return load_collecting(real, filename, palette);
}

extern "C" BITMAP* load_lbm(AL_CONST char* filename, RGB* palette) {
    static const load_function real = next_symbol<load_function>("load_lbm");
    return load_collecting(real, filename, palette);
}

extern "C" BITMAP* load_png(AL_CONST char* filename, RGB* palette) {
    static const load_function real = next_symbol<load_function>("load_png");
    return load_collecting(real, filename, palette);
}

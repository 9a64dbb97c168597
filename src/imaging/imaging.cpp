#include "imaging/imaging.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/file_io.h"
#include "imaging/image_readers.h"

#include <loadpng.h>

BITMAP* internal_image = nullptr;
rgb8 image_palette[256];
pixel_layout working_layout = {16, 8, 0};

static int allegro_errno_value;

void init_imaging() {
    // No display is needed: nothing is ever drawn, the library only
    // provides bitmaps, loaders and its 32-bit colour packing.
    if (install_allegro(SYSTEM_NONE, &allegro_errno_value, atexit) != 0)
        fail("error : can't init a 640*480 video mode of 32 or 24 bpp\n");
    set_color_depth(32);
    set_color_conversion(COLORCONV_NONE);
    register_png_file_type();
    _png_screen_gamma = 0.0;  // stored values, no gamma correction
    // Take the layout from the library's own packing, never assume it.
    working_layout = {_rgb_r_shift_32, _rgb_g_shift_32, _rgb_b_shift_32};
}

bitmap_ptr create_working_bitmap(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > max_image_side || height > max_image_side ||
        width * height > max_image_pixels)
        fail("can't create internal truecolor image\n");
    BITMAP* b = create_bitmap_ex(32, static_cast<int>(width), static_cast<int>(height));
    if (!b) fail("can't create internal truecolor image\n");
    advise_huge_pages(b->line[0], static_cast<size_t>(b->h) * static_cast<size_t>(b->w) * 4);
    return bitmap_ptr(b);
}

void fill_image(BITMAP* image, rgbz_color color) {
    const uint32_t value = pack_pixel(color.red, color.green, color.blue);
    for (int y = 0; y < image->h; ++y) {
        uint32_t* row = image_row(image, y);
        for (int x = 0; x < image->w; ++x) row[x] = value;
    }
}

void release_internal_image() {
    if (internal_image) destroy_bitmap(internal_image);
    internal_image = nullptr;
}

// The file's last four characters choose its reader, as for the routes.
static bitmap_ptr read_by_extension(const char* path, const byte_buffer& file) {
    const size_t length = std::strlen(path);
    const char* extension = length < 4 ? path : path + length - 4;
    if (strcasecmp(extension, ".bmp") == 0) return read_bmp(file.data(), file.size);
    if (strcasecmp(extension, ".pcx") == 0) return read_pcx(file.data(), file.size);
    if (strcasecmp(extension, ".tga") == 0) return read_tga(file.data(), file.size);
    if (strcasecmp(extension, ".lbm") == 0) return read_lbm(file.data(), file.size);
    if (strcasecmp(extension, ".png") == 0) return read_png(file.data(), file.size);
    return nullptr;
}

// No image file format this tool reads is anywhere near this size for an
// image inside the pixel limit.
constexpr uint64_t max_image_file_size = uint64_t(4) << 30;

load_status load_image_file(const char* path, bitmap_ptr& out) {
    byte_buffer file;
    switch (read_whole_file(path, max_image_file_size, file)) {
        case read_status::ok: break;
        case read_status::cannot_open: return path_exists(path) ? load_status::damaged : load_status::missing;
        default: return load_status::damaged;
    }
    out = read_by_extension(path, file);
    return out ? load_status::loaded : load_status::damaged;
}

void import_image(const char* path) {
    bitmap_ptr image;
    if (load_image_file(path, image) != load_status::loaded) fail("can't load %s\n", path);
    internal_image = image.release();
}

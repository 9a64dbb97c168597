#include "imaging/imaging.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "base/platform.h"
#include "imaging/image_readers.h"

image_ptr internal_image;
rgb8 image_palette[256];

image_ptr create_working_image(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > max_image_side || height > max_image_side ||
        width * height > max_image_pixels)
        fail("can't create internal truecolor image\n");
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t);
    image_ptr image = std::make_unique<pixel_image>();
    image->pixels.reset(static_cast<uint32_t*>(std::malloc(bytes)));
    if (!image->pixels) fail("can't create internal truecolor image\n");
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    advise_huge_pages(image->pixels.get(), bytes);
    return image;
}

void fill_image(pixel_image* image, rgbz_color color) {
    std::fill_n(image->pixels.get(), static_cast<size_t>(image->width) * static_cast<size_t>(image->height),
                pack_pixel(color.red, color.green, color.blue));
}

void release_internal_image() {
    internal_image.reset();
}

// The file's last four characters choose its reader, as for the routes.
static image_ptr read_by_extension(const char* path, const byte_buffer& file) {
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

load_status load_image_file(const char* path, image_ptr& out) {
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
    image_ptr image;
    if (load_image_file(path, image) != load_status::loaded) fail("can't load %s\n", path);
    internal_image = std::move(image);
}

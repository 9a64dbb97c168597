/*
 * Turns the bytes of an image file into rows of working pixels. The extension picks a row of
 * image_formats, whose opener parses the headers and calls back into serve_rows or serve_whole.
 * After that, next_band is called until next_row reaches the height, or decode_whole reads
 * everything at once; both go through read_rows, which splits a band over threads when the format
 * allows it. The head_facts functions stand apart and only estimate size and memory from a file's
 * first bytes. The palette is shared state that each open overwrites.
 */
#include "imaging/imaging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/byte_order.h"
#include "base/file_io.h"
#include "base/platform.h"
#include "base/worker_pool.h"
#include "imaging/bmp_format.h"
#include "imaging/image_readers.h"
#include "imaging/lbm_decoder.h"
#include "imaging/pcx_format.h"
#include "imaging/png_format.h"
#include "imaging/tga_format.h"

// There is one palette for the whole program, so opening a second image replaces the first one's
// colours; copy them out beforehand if they are still needed.
rgb8 image_palette[256];

bool image_size_allowed(int64_t width, int64_t height) {
    // The sides are tested before the product, which then stays far inside 64 bits. With the
    // default cap, 65535 x 4096 (268431360 pixels) passes and 65535 x 4097 (268496895) does not.
    return width >= 1 && height >= 1 && width <= max_image_side && height <= max_image_side &&
           width * height <= max_image_pixels;
}

void check_image_size(int64_t width, int64_t height) {
    if (!image_size_allowed(width, height)) fail("can't create internal truecolor image\n");
}

// Makes no check of the size itself: a negative argument would turn into a huge size_t, so callers
// pass sizes already held to the limits.
pixel_buffer allocate_pixel_rows(int64_t width, int64_t rows) {
    // The rows come from the platform's large block: a band or image of
    // 1 MiB or more starts at a 2 MiB boundary and, where the system offers
    // large pages, may be given them (a band of a wide image holds 1 to 4
    // MiB); a smaller one is a plain allocation.
    pixel_buffer pixels(static_cast<uint32_t*>(
        allocate_large_block(static_cast<size_t>(width) * static_cast<size_t>(rows) * sizeof(uint32_t))));
    if (!pixels) fail("can't create internal truecolor image\n");
    return pixels;
}

image_ptr create_working_image(int64_t width, int64_t height) {
    check_image_size(width, height);
    image_ptr image = std::make_unique<pixel_image>();
    image->pixels = allocate_pixel_rows(width, height);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    return image;
}

void fill_image(pixel_image* image, uint32_t pixel) {
    std::fill_n(image->pixels.get(), static_cast<size_t>(image->width) * static_cast<size_t>(image->height), pixel);
}

void set_image_palette(const uint32_t* colours, uint32_t count) {
    for (uint32_t i = 0; i < 256; ++i) {
        // Entries past `count` are never read from `colours`, which may therefore be shorter than
        // 256.
        const uint32_t c = i < count ? colours[i] : 0;
        // The top byte of the working pixel is dropped: 0xFF102030 becomes {0x10, 0x20, 0x30}.
        image_palette[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
}

namespace {

// Each format's header fields that give the size, and what its source
// holds beside its bands.
image_head_facts bmp_head_facts(const uint8_t* h, size_t size) {
    image_head_facts facts;
    // The compression field is the furthest one read below, so this one test covers both header
    // layouts.
    if (size < bmp_compression_at + 4 || h[0] != 'B' || h[1] != 'M') return facts;
    if (get_le32(h + bmp_info_size_at) == bmp_os2_info_size) {  // never run-length
        facts.width = get_le16(h + bmp_os2_width_at), facts.height = get_le16(h + bmp_os2_height_at);
        return facts;
    }
    // A negative height marks rows stored top down. It is widened to 64 bits before the sign is
    // turned, because -2147483648 has no positive counterpart in 32 bits.
    const int64_t rows = static_cast<int32_t>(get_le32(h + bmp_height_at));
    facts.width = get_le32(h + bmp_width_at);
    facts.height = static_cast<uint64_t>(rows < 0 ? -rows : rows);
    const uint32_t compression = get_le32(h + bmp_compression_at);
    if (compression == bi_rle8 || compression == bi_rle4) facts.row_bytes = sizeof(bmp_line_start);
    return facts;
}

image_head_facts pcx_head_facts(const uint8_t* h, size_t size) {
    image_head_facts facts;
    if (size < pcx_ymax_at + 2) return facts;
    // The header holds inclusive corner coordinates, hence the 1 added: xmin 0 and xmax 319 give a
    // width of 320.
    facts.width = get_le16(h + pcx_xmax_at) - get_le16(h + pcx_xmin_at) + 1u;
    facts.height = get_le16(h + pcx_ymax_at) - get_le16(h + pcx_ymin_at) + 1u;
    return facts;
}

image_head_facts tga_head_facts(const uint8_t* h, size_t size) {
    image_head_facts facts;
    if (size < tga_header_size) return facts;
    facts.width = get_le16(h + tga_width_at), facts.height = get_le16(h + tga_height_at);
    if (tga_is_run_length(h[tga_type_at])) facts.row_bytes = sizeof(tga_row_start);
    return facts;
}

image_head_facts lbm_head_facts(const uint8_t* h, size_t size) {
    image_head_facts facts;
    // BMHD where writers put it, the first chunk.
    const uint8_t* bmhd = h + lbm_first_chunk_at + lbm_chunk_head_size;
    // The head has to reach through the height field, and the chunk has to be BMHD; otherwise the
    // facts stay 0.
    if (size < lbm_first_chunk_at + lbm_chunk_head_size + lbm_height_at + 2 ||
        std::memcmp(h + lbm_first_chunk_at, "BMHD", 4) != 0)
        return facts;
    facts.width = get_be16(bmhd + lbm_width_at), facts.height = get_be16(bmhd + lbm_height_at);
    return facts;
}

// IHDR, the chunk after the signature: the size and, for an Adam7 image,
// the bits of a pixel at which its passes are held.
image_head_facts png_head_facts(const uint8_t* h, size_t size) {
    image_head_facts facts;
    png_chunk ihdr;
    if (!png_chunk_at(h, size, sizeof png_signature, ihdr) || !png_is_type(ihdr, "IHDR") ||
        ihdr.length < png_ihdr_size)
        return facts;
    facts.width = get_be32(ihdr.data), facts.height = get_be32(ihdr.data + 4);
    const uint8_t depth = ihdr.data[8], colour = ihdr.data[9];
    // The cap of 16 keeps a damaged depth byte from inflating the estimate. An interlaced 8-bit
    // RGB image gives 8 * 3 = 24 bits.
    if (ihdr.data[12] == png_interlace_adam7) facts.pixel_bits = std::min<uint32_t>(depth, 16) * png_channels(colour);
    return facts;
}

}  // namespace

// The opener and the row reader of an entry must agree on the type held in `rows`, since std::get
// throws when the variant holds another one.
const image_format image_formats[] = {
    {".bmp", open_bmp,
     [](image_source& s, const pixel_band& band) { return read_bmp_rows(std::get<bmp_rows>(s.rows), s.height, band); },
     true, bmp_head_facts},
    {".pcx", [](const uint8_t* data, size_t size, uint32_t, image_source& s) { return open_pcx(data, size, s); },
     [](image_source& s, const pixel_band& band) { return read_pcx_rows(std::get<pcx_rows>(s.rows), band); }, true,
     pcx_head_facts},
    {".tga", open_tga,
     [](image_source& s, const pixel_band& band) { return read_tga_rows(std::get<tga_rows>(s.rows), s.height, band); },
     true, tga_head_facts},
    {".lbm", open_lbm,
     [](image_source& s, const pixel_band& band) { return read_lbm_rows(std::get<lbm_rows>(s.rows), band); }, false,
     lbm_head_facts},
    {".png", open_png,
     [](image_source& s, const pixel_band& band) { return read_png_rows(std::get<png_rows>(s.rows), band); }, false,
     png_head_facts},
};

const image_format* find_image_format(const char* extension) {
    for (const image_format& format : image_formats)
        if (same_ignoring_case(extension, format.extension)) return &format;
    return nullptr;
}

bool open_image_bytes(const char* extension, const uint8_t* data, size_t size, uint32_t transparent,
                      image_source& source) {
    std::fill(image_palette, image_palette + 256, rgb8{0, 0, 0});
    const image_format* format = find_image_format(extension);
    if (!format) return false;
    // Set before the opener runs, because serve_rows may decode the image at once and read_rows
    // then needs the format.
    source.format = format;
    return format->open(data, size, transparent, source);
}

image_head_facts read_image_head(const char* extension, const uint8_t* head, size_t size) {
    const image_format* format = find_image_format(extension);
    return format ? format->head_facts(head, size) : image_head_facts{};
}

image_ptr read_image(const char* extension, const uint8_t* data, size_t size, uint32_t transparent) {
    image_source source;
    if (!open_image_bytes(extension, data, size, transparent, source) || !decode_whole(source)) return nullptr;
    return std::move(source.whole);
}

// No image file format this tool reads is anywhere near this size for an
// image inside the pixel limit.
constexpr uint64_t max_image_file_size = uint64_t(4) << 30;

load_status open_image_source(const char* path, uint32_t transparent, image_source& source) {
    // The earlier streaming state goes before the bytes it reads.
    source.rows = std::monostate{};
    // Assignment replaces the members in declaration order, `file` first, so a decoder still alive
    // here would lose its bytes while reading them.
    source = image_source{};
    const std::string cut_message = std::string("can't load ") + path + "\n";
    // The 4 GiB cap is also what lets bmp_line_start and tga_row_start hold file offsets in 32
    // bits.
    switch (read_whole_file(path, max_image_file_size, source.file, cut_message.c_str())) {
        case read_status::ok: break;
        case read_status::cannot_open: return path_exists(path) ? load_status::damaged : load_status::missing;
        default: return load_status::damaged;
    }
    // The file's last four characters choose its reader, as for the routes.
    return open_image_bytes(file_extension(path), source.file.data(), source.file.size, transparent, source)
               ? load_status::loaded
               : load_status::damaged;
}

bool serve_whole(image_source& source, image_ptr image) {
    if (!image) return false;
    // The size is copied out first, since the move below leaves `image` empty.
    source.width = image->width;
    source.height = image->height;
    source.whole = std::move(image);
    return true;
}

bool serve_rows(image_source& source, int64_t width, int64_t height, source_rows rows) {
    source.width = static_cast<int32_t>(width);
    source.height = static_cast<int32_t>(height);
    source.rows = std::move(rows);
    // Decoding now reports damage in the rows at opening; a streaming source reports it only when
    // next_band reaches them.
    if (full_height_bands_forced()) return decode_whole(source);
    // An image shorter than a full band gets a buffer of just its own height.
    source.band_rows = std::min(stream_band_rows, source.height);
    source.band = allocate_pixel_rows(source.width, source.band_rows);
    return true;
}

// Rows [band.top, band.top + band.rows) from the streaming state, by the
// file's format: spread over the pool's threads where its rows can be read
// in any order, some 32768 pixels to a task.
static bool read_rows(image_source& source, const pixel_band& band) {
    const image_format& format = *source.format;
    if (!format.any_order) return format.read_rows(source, band);
    const int32_t per_task = rows_per_task(band.width);
    // Rounds up, so the last task takes the remainder: 100 rows at 32 to a task make 4 tasks, the
    // last with 4 rows.
    const int64_t tasks = (band.rows + per_task - 1) / per_task;
    // One char per task, not vector<bool>, whose packed bits would make tasks on different threads
    // write to the same byte.
    std::vector<char> read(static_cast<size_t>(tasks), 0);
    parallel_for(tasks, [&](int64_t t) {
        const int32_t first = static_cast<int32_t>(t) * per_task;
        const pixel_band part = band_part(band, first, std::min(per_task, band.rows - first));
        read[static_cast<size_t>(t)] = format.read_rows(source, part);
    });
    return std::find(read.begin(), read.end(), 0) == read.end();
}

bool check_source_rows(const image_source& source) {
    const png_rows* png = std::get_if<png_rows>(&source.rows);
    // Anything but a PNG passes without a look at its rows, including a source already decoded
    // whole.
    return !png || check_png_rows(*png);
}

// Asks for all rows from 0, so a format read in file order must come here before its first
// next_band. After a failure neither `whole` nor `rows` remains, and the source can't be read
// again.
bool decode_whole(image_source& source) {
    if (source.whole) return true;
    source.whole = create_working_image(source.width, source.height);
    const pixel_band all = {source.whole->pixels.get(), static_cast<size_t>(source.width), source.width, 0,
                            source.height};
    const bool read = read_rows(source, all);
    // The streaming state and band buffer are released whether or not the read succeeded.
    source.rows = std::monostate{};
    source.band.reset();
    if (!read) source.whole.reset();
    return read;
}

bool next_band(image_source& source, pixel_band& band) {
    const int32_t top = source.next_row;
    if (source.whole) {
        // Points straight into the decoded image, with no copy, so the band is good only while the
        // source keeps `whole`.
        band = {image_row(source.whole.get(), top), static_cast<size_t>(source.width), source.width, top,
                source.height - top};
        source.next_row = source.height;
        return true;
    }
    // Every streamed band reuses the same buffer, so the caller must be done with one before
    // asking for the next. With band_rows 64 and height 100, the bands hold 64 and then 36 rows.
    band = {source.band.get(), static_cast<size_t>(source.width), source.width, top,
            std::min(source.band_rows, source.height - top)};
    // Moves on before the rows are read, so a band that fails is not tried again by the next call.
    source.next_row = top + band.rows;
    return read_rows(source, band);
}

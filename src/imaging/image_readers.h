// Sources of pixel rows, one per image file format, on a file held in
// memory.  Opening a source runs every check that its headers allow (and
// the size limits, with their message) and fills image_palette; every
// format then streams its rows band by band (or serves them decoded whole,
// the full-height fallback, when full-height bands are forced).
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/byte_cursor.h"
#include "base/pixel_band.h"
#include "imaging/imaging.h"
#include "imaging/lbm_decoder.h"
#include "imaging/packed_pixels.h"
#include "imaging/png_decoder.h"

// Where a run-length BMP line's codes begin in the file, and the column
// they begin at (a delta can enter a line part way); `at` is 0 for a line
// that no code reaches, all colour 0.
struct bmp_line_start {
    uint32_t at, x;
};

// BMP rows, either order: uncompressed rows each found by its offset, or
// run-length lines each decoded from where its codes begin.
struct bmp_rows {
    const uint8_t* pixels;  // the first stored row
    uint64_t row_bytes;
    uint32_t bits;
    bool top_down;
    uint32_t colours[256];  // 1-, 4- and 8-bit images
    uint32_t colour_count;
    pixel_fields fields;          // 16- and 32-bit images
    std::vector<uint32_t> table;  // 16-bit pixel -> working pixel (alpha applied)
    bool plain_32;
    uint32_t alpha_mask;   // 16- and 32-bit: alpha bits; 0 when not declared or 0 in every pixel
    uint32_t transparent;  // what a pixel of alpha 0 comes out as
    // RLE8 and RLE4: the whole file, and where each stored line begins.
    bool run_length = false;
    byte_cursor file = {};
    std::vector<bmp_line_start> line_starts;
};

// PCX scan lines, coded one after another from the top; where each one's
// codes start is found when the file is opened, so that they can be read
// in any order.
struct pcx_rows {
    byte_cursor in;  // the data, palette excluded
    uint32_t bits, planes, bytes_per_line;
    bool compressed, true_colour, vga;
    uint32_t colours[256];
    std::vector<size_t> line_starts;  // offset of each scan line's first code
    std::vector<uint8_t> lines;       // one scan line of scratch for each of the pool's threads
};

// TGA pixels: raw rows found by offset, or run-length rows each read from
// where it begins (its first packet's place, and what is left of a packet
// running into it), in either order.  bgra32 is bgr32 with alpha that
// counts.
enum class tga_pixel_kind { mapped8, mapped16, grey8, packed16, bgr24, bgr32, bgra32 };
struct tga_row_start {
    uint32_t at;  // the next packet's place in the file
    uint32_t packet_left, packet_repeat, packet_value;
};
struct tga_rows {
    byte_cursor in;  // at the first pixel's data
    tga_pixel_kind kind;
    uint32_t bytes;               // per stored pixel
    std::vector<uint32_t> map;    // colour map entries, then black for indices outside it
    uint32_t map_first = 0, map_length = 0;
    std::vector<uint32_t> table;  // 16-bit pixel -> working pixel (alpha applied)
    uint32_t transparent = 0;     // bgra32: what a pixel of alpha 0 comes out as
    bool packed, top_down, right_to_left;
    std::vector<tga_row_start> row_starts;  // packets: where each stored row begins
};

// LBM rows, decoded in order; the decoder checked the whole BODY when it
// was opened.
struct lbm_rows {
    lbm_decoder decoder;
};

// PNG rows, decoded in order.
struct png_rows {
    png_decoder decoder;
};

// The streaming state of one format; monostate when there is none.
using source_rows = std::variant<std::monostate, bmp_rows, pcx_rows, tga_rows, lbm_rows, png_rows>;

struct image_format;

struct image_source {
    // The file's bytes, when the source read them itself; declared first,
    // so that it goes last, after the streaming state that reads it (a PNG
    // decoder's read-ahead thread among them).
    byte_buffer file;
    int32_t width = 0, height = 0;
    // The streaming state; monostate when `whole` holds the decoded image.
    source_rows rows;
    const image_format* format = nullptr;  // the file's, which reads `rows`
    image_ptr whole;
    int32_t next_row = 0;
    // The band buffer of a streaming source, band_rows rows of the width,
    // on 2 MiB pages (it is filled on the run's own thread, between the
    // bands that thread waits for).
    paged_block band;
    int32_t band_rows = 0;
};

// Each opens `source` on a file's bytes, which must outlive it; false when
// the file is damaged or not of its type.  `transparent` is the working
// pixel that a pixel the file makes transparent comes out as: alpha 0 in
// BMP, TGA and PNG files that carry alpha, and in LBM files a mask bit of
// 0, the transparent colour index or alpha 0 (lbm_decoder.h).
bool open_bmp(const uint8_t* data, size_t size, uint32_t transparent, image_source& source);
bool open_pcx(const uint8_t* data, size_t size, image_source& source);
bool open_tga(const uint8_t* data, size_t size, uint32_t transparent, image_source& source);
bool open_lbm(const uint8_t* data, size_t size, uint32_t transparent, image_source& source);
bool open_png(const uint8_t* data, size_t size, uint32_t transparent, image_source& source);

// The rows of `band` from a streaming state; false on damage found in them.
bool read_bmp_rows(const bmp_rows& rows, int32_t height, const pixel_band& band);
// PCX: the scan lines are decoded in the calling thread's line of scratch.
bool read_pcx_rows(pcx_rows& rows, const pixel_band& band);
bool read_tga_rows(const tga_rows& rows, int32_t height, const pixel_band& band);
bool read_lbm_rows(lbm_rows& rows, const pixel_band& band);
bool read_png_rows(png_rows& rows, const pixel_band& band);

// What the first bytes of an image file tell of reading it, without a
// check of the rest (all 0 where they tell nothing): its size in pixels,
// and what its source holds beside the file and its bands, in bytes for
// each row (where each row of a run-length file begins) and in bits for
// each pixel (an interlaced PNG's passes, at the file's own depth).
struct image_head_facts {
    uint64_t width = 0, height = 0;
    uint32_t row_bytes = 0, pixel_bits = 0;
};
constexpr size_t image_head_bytes = 64;

// The image file formats the tool reads, one row each in image_formats: the
// extension that chooses it (in any case), the function that opens a file
// of it, the one that reads a band's rows from its streaming state,
// whether its rows stream in any order (a band split over the pool's
// threads) or in file order only, and what the first image_head_bytes of
// a file of it (or fewer, `size`) tell.  A new format is a new row.
struct image_format {
    const char* extension;
    bool (*open)(const uint8_t* data, size_t size, uint32_t transparent, image_source& source);
    bool (*read_rows)(image_source& source, const pixel_band& band);
    bool any_order;
    image_head_facts (*head_facts)(const uint8_t* head, size_t size);
};
extern const image_format image_formats[];

// The format that `extension` chooses (in any case); null for none.
const image_format* find_image_format(const char* extension);

// The facts of a file's first bytes by the format that `extension` chooses;
// all 0 for an extension of no image format (".dc6", say).
image_head_facts read_image_head(const char* extension, const uint8_t* head, size_t size);

// Opens the source with the format that `extension` (".bmp", ".pcx",
// ".tga", ".lbm" or ".png", in any case) chooses; false for any other.
// image_palette is made black first, so that every load leaves its own
// palette there (black past the file's entries, and all black for a file
// without one); the readers are opened through here.
bool open_image_bytes(const char* extension, const uint8_t* data, size_t size, uint32_t transparent,
                      image_source& source);

// Fills image_palette from `count` working pixels, the entries past them
// black: the palette of an LBM or PNG file, whose decoder holds it so.
void set_image_palette(const uint32_t* colours, uint32_t count);

// Called by a reader once its header has passed: makes `source` serve the
// width x height image from `rows`, band by band (or decoded whole now when
// full-height bands are forced).  False on damage found while decoding.
bool serve_rows(image_source& source, int64_t width, int64_t height, source_rows rows);

// Whether the rows of a page still to come can all be read, checked before
// any output is made for them.  Pages are PCX or PNG files: PCX scan lines
// were all found when the file was opened, and a PNG's image data is
// inflated here.  The file is in memory, so rows that pass cannot fail
// later.
bool check_png_rows(const png_rows& rows);
bool check_source_rows(const image_source& source);

// Decodes what is left of a streaming source whole and serves it from
// there; false on damage.
bool decode_whole(image_source& source);

// Makes `source` serve an image already decoded, whole, as one band (the
// full-height fallback); false, the source left as it was, when there is
// no image (the file was refused).
bool serve_whole(image_source& source, image_ptr image);

// Reads the file whole and opens the source its extension chooses: loaded,
// or the file is missing, or it is there but can't be read or is refused.
enum class load_status { loaded, missing, damaged };
load_status open_image_source(const char* path, uint32_t transparent, image_source& source);

// The next band, from source.next_row on (which must be below the height);
// false on damage found in its rows.  A whole image is served as one band
// of all its remaining rows.
bool next_band(image_source& source, pixel_band& band);

// The image of a file's bytes decoded whole, through open_image_bytes;
// null when it is refused.  For the readers' tests and fuzzing.
image_ptr read_image(const char* extension, const uint8_t* data, size_t size, uint32_t transparent);

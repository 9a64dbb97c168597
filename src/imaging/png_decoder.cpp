// PNG decoding: the chunks are walked and checked where the file lies in
// memory; the image data comes from png_stream a batch of scan lines at a
// time, unfiltered, and each line is turned into working pixels.
//
// What is refused: beyond the structure (every chunk up to IEND inside
// the file, the CRC of each critical one right), a header value outside
// the format, IHDR not first, an unknown critical chunk, a chunk type that
// is not four letters, a second IHDR, a second PLTE, a PLTE a palette
// image needs missing before IDAT or not a whole number of entries (at
// most 256) in a palette image, an empty PLTE in a colour image; then, as
// the data is inflated, image data too short for the image or broken
// anywhere up to the stream's end, a wrong Adler-32, a filter type over 4.
// The image data is the run of consecutive IDAT chunks from the first: a
// chunk between two IDATs ends it, and an IDAT after that is ignored, like
// data in IEND and anything after IEND.  Ancillary chunks are skipped
// whatever they hold, their CRCs unchecked, and so is a PLTE a grey image
// carries; tRNS, the one read, is dropped when its CRC is wrong.  A chunk
// out of place that does no harm (a tRNS after IDAT, a PLTE after IDAT) is
// ignored.
#include "imaging/png_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/pixel_band.h"
#include "base/platform.h"
#include "imaging/image_limits.h"
#include "imaging/png_format.h"

namespace {

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_critical(const uint8_t* type) { return (type[0] & 0x20) == 0; }
bool crc_right(const png_chunk& chunk) {
    return crc32_of(chunk.type, 4 + size_t(chunk.length)) == get_be32(chunk.data + chunk.length);
}

bool valid_header(uint32_t depth, uint32_t colour, uint32_t compression, uint32_t filter, uint32_t interlace) {
    if (compression != 0 || filter != 0 || interlace > png_interlace_adam7) return false;
    const bool small_depth = depth == 1 || depth == 2 || depth == 4;
    switch (colour) {
        case png_colour_grey: return small_depth || depth == 8 || depth == 16;
        case png_colour_palette: return small_depth || depth == 8;
        case png_colour_rgb:
        case png_colour_grey_alpha:
        case png_colour_rgb_alpha: return depth == 8 || depth == 16;
        default: return false;
    }
}

png_samples samples_of(uint32_t colour, uint32_t depth) {
    const bool wide = depth == 16;
    switch (colour) {
        case png_colour_rgb: return wide ? png_samples::rgb16 : png_samples::rgb8;
        case png_colour_grey_alpha: return wide ? png_samples::grey_alpha16 : png_samples::grey_alpha8;
        case png_colour_rgb_alpha: return wide ? png_samples::rgb_alpha16 : png_samples::rgb_alpha8;
        default: return wide ? png_samples::grey16 : png_samples::indexed;
    }
}

uint32_t grey_pixel(uint32_t level) { return pack_pixel(level, level, level); }

// tRNS: the first one before IDAT that fits the colour type and whose CRC
// is right (one whose CRC is wrong is dropped, as if it were not there),
// after PLTE in a palette image; a PLTE after it cancels it.
struct png_transparency {
    bool seen = false;    // a tRNS was taken (a later one is ignored)
    bool active = false;  // and still applies
    png_chunk chunk = {};
};

// What the walk over the chunks has seen so far.
struct png_walk {
    bool plte_seen = false;  // a PLTE before IDAT
    bool idat_begun = false, idat_ended = false;
    uint32_t palette_entries = 0;  // of that PLTE, for tRNS
    png_transparency transparency;
};

void take_transparency(png_decoder& d, const png_chunk& chunk, png_walk& w) {
    png_transparency& t = w.transparency;
    if (t.seen) return;
    const uint32_t n = chunk.length;
    bool fits = false;
    switch (d.colour_type) {
        case png_colour_grey: fits = n == png_grey_key_size; break;
        case png_colour_rgb: fits = n == png_rgb_key_size; break;
        case png_colour_palette: fits = w.plte_seen && n > 0 && n <= w.palette_entries; break;
        default: break;  // the image has its own alpha
    }
    if (fits && crc_right(chunk)) t = {true, true, chunk};
}

// One chunk after IHDR and before IEND against the order of the chunks;
// false when it breaks it.
bool chunk_in_order(png_decoder& d, png_walk& w, const png_chunk& chunk) {
    const uint8_t* type = chunk.type;
    if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) return false;
    const bool palette_image = d.colour_type == png_colour_palette;
    if (png_is_type(chunk, "IDAT")) {
        if (!w.idat_begun) {
            if (palette_image && !w.plte_seen) return false;
            d.first_idat = chunk.at;
            w.idat_begun = true;
        }
        return true;  // image data, or (once the run has ended) ignored
    }
    w.idat_ended = w.idat_begun;
    if (png_is_type(chunk, "IHDR")) return false;
    if (png_is_type(chunk, "PLTE")) {
        if (w.plte_seen) return false;
        if (w.idat_begun) return true;  // out of place: ignored
        w.plte_seen = true;
        if ((d.colour_type & 2) == 0) return true;  // a grey image's PLTE is ignored
        if (chunk.length % 3 != 0 || chunk.length > 3 * png_most_palette_entries) return !palette_image;
        if (chunk.length == 0) return false;
        const uint32_t addressed = palette_image && d.bit_depth < 8 ? 1u << d.bit_depth : png_most_palette_entries;
        w.palette_entries = std::min(chunk.length / 3, addressed);
        w.transparency.active = false;  // a tRNS before PLTE does not apply
        return true;
    }
    if (png_is_type(chunk, "tRNS")) {
        if (!w.idat_begun) take_transparency(d, chunk, w);
        return true;
    }
    return !is_critical(type);  // a critical chunk this reader does not know is refused
}

// The first PLTE's entries, wherever it lies (at most 256).
void keep_palette(png_decoder& d, const png_chunk& chunk) {
    d.palette_entries = std::min<uint32_t>(chunk.length / 3, png_most_palette_entries);
    for (uint32_t i = 0; i < d.palette_entries; ++i) {
        const uint8_t* c = chunk.data + 3 * i;
        d.palette[i] = pack_pixel(c[0], c[1], c[2]);
    }
}

// The lookup of indexed pixels and the key of grey and RGB images.
void set_colours(png_decoder& d, const png_transparency& transparency) {
    const uint32_t max = (1u << std::min<uint32_t>(d.bit_depth, 8)) - 1;
    if (d.colour_type == png_colour_palette) {
        for (uint32_t i = 0; i < 256; ++i) d.lookup[i] = i < d.palette_entries ? d.palette[i] : 0;
        if (transparency.active)
            for (uint32_t i = 0; i < transparency.chunk.length; ++i)
                if (transparency.chunk.data[i] == 0) d.lookup[i] = d.transparent;
        return;
    }
    if (d.colour_type == png_colour_grey)
        for (uint32_t v = 0; v <= max; ++v) d.lookup[v] = grey_pixel(v * 255 / max);
    if (!transparency.active) return;
    // The key is taken at the image's bit depth.
    const uint32_t mask = d.bit_depth == 16 ? 0xFFFF : max;
    const uint8_t* key = transparency.chunk.data;
    if (d.samples == png_samples::indexed) {
        d.lookup[get_be16(key) & mask] = d.transparent;
    } else if (d.samples == png_samples::grey16) {
        d.key = get_be16(key);
    } else {
        const uint64_t red = get_be16(key) & mask, green = get_be16(key + 2) & mask, blue = get_be16(key + 4) & mask;
        d.key = d.bit_depth == 16 ? red << 32 | green << 16 | blue : red << 16 | green << 8 | blue;
    }
}

// ---------------------------------------------------------------- data ---

// 0x00RRGGBB from 8-bit red, green and blue at p[0..2] and a fourth byte
// after them (which every line from png_stream has): one load and a byte
// swap.
uint32_t rgb_at(const uint8_t* p) { return get_be32(p) >> 8; }

uint64_t samples48_at(const uint8_t* p) { return uint64_t(get_be16(p)) << 32 | get_be16(p + 2) << 16 | get_be16(p + 4); }

// Working pixels of `count` pixels of an unfiltered scan line, written
// `spread` pixels apart, or next to each other when `packed` (so that the
// compiler knows it).
template <bool packed>
void put_pixels(const png_decoder& d, const uint8_t* line, uint32_t count, uint32_t* out, size_t spread) {
    const size_t step = packed ? 1 : spread;
    const uint32_t clear = d.transparent;
    const uint64_t key = d.key;
    switch (d.samples) {
        case png_samples::indexed: {
            const uint32_t bits = d.bit_depth, mask = (1u << bits) - 1;
            if (bits == 8) {
                for (uint32_t i = 0; i < count; ++i) out[i * step] = d.lookup[line[i]];
                break;
            }
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t bit = i * bits;
                out[i * step] = d.lookup[(line[bit >> 3] >> (8 - bits - (bit & 7))) & mask];
            }
            break;
        }
        case png_samples::grey16:
            for (uint32_t i = 0; i < count; ++i, line += 2)
                out[i * step] = get_be16(line) == key ? clear : grey_pixel(line[0]);
            break;
        case png_samples::grey_alpha8:
            for (uint32_t i = 0; i < count; ++i, line += 2) out[i * step] = line[1] ? grey_pixel(line[0]) : clear;
            break;
        case png_samples::grey_alpha16:
            for (uint32_t i = 0; i < count; ++i, line += 4)
                out[i * step] = line[2] | line[3] ? grey_pixel(line[0]) : clear;
            break;
        case png_samples::rgb8:
            if (key > rgb_mask) {  // no tRNS: every pixel as stored, with no test
                for (uint32_t i = 0; i < count; ++i, line += 3) out[i * step] = rgb_at(line);
                break;
            }
            for (uint32_t i = 0; i < count; ++i, line += 3) {
                const uint32_t v = rgb_at(line);
                out[i * step] = v == key ? clear : v;
            }
            break;
        case png_samples::rgb16:
            for (uint32_t i = 0; i < count; ++i, line += 6)
                out[i * step] = samples48_at(line) == key ? clear : pack_pixel(line[0], line[2], line[4]);
            break;
        case png_samples::rgb_alpha8:
            for (uint32_t i = 0; i < count; ++i, line += 4) out[i * step] = line[3] ? rgb_at(line) : clear;
            break;
        case png_samples::rgb_alpha16:
            for (uint32_t i = 0; i < count; ++i, line += 8)
                out[i * step] = line[6] | line[7] ? pack_pixel(line[0], line[2], line[4]) : clear;
            break;
    }
}

size_t line_bytes(const png_decoder& d, uint32_t pixels) { return (size_t(pixels) * d.bits_per_pixel + 7) / 8; }

// The next `count` scan lines of the image, inflated and unfiltered by
// the stream, each handed to emit(line, index).
template <typename Emit>
bool decode_lines(png_decoder& d, uint32_t count, Emit emit) {
    const size_t scan = d.lines.size() + 1;
    for (uint32_t done = 0; done < count;) {
        uint32_t got = 0;
        const uint8_t* batch = png_stream_lines(d.stream, count - done, got);
        if (!batch) return false;
        for (uint32_t k = 0; k < got; ++k) emit(batch + size_t(k) * scan + 1, done + k);
        done += got;
    }
    return true;
}

// The seven passes of an interlaced image, inflated into d.passes and
// unfiltered there, a few hundred KiB of lines at a time while they are
// in cache, then the stream read to its end.
bool read_passes(png_decoder& d) {
    size_t total = 0;
    for (size_t k = 0; k < 7; ++k) {
        const png_pass& p = png_adam7[k];
        png_pass_lines& lines = d.pass[k];
        lines = {};
        lines.start = total;
        if (p.x0 >= d.width || p.y0 >= d.height) continue;  // an empty pass has no scan lines
        lines.pixels = (d.width - p.x0 + p.dx - 1) / p.dx;
        lines.lines = (d.height - p.y0 + p.dy - 1) / p.dy;
        lines.scan = static_cast<uint32_t>(line_bytes(d, lines.pixels) + 1);
        total += size_t(lines.scan) * lines.lines;
    }
    // Every byte is written by the inflate before it is read, but the 8
    // that rgb_at may read past the last pixel.
    d.passes.reset(static_cast<uint8_t*>(std::malloc(total + 8)));
    if (!d.passes) return false;
    std::memset(d.passes.get() + total, 0, 8);
    advise_huge_pages(d.passes.get(), total + 8);
    for (const png_pass_lines& lines : d.pass) {
        const uint32_t batch = png_lines_per_batch(lines.scan);
        std::memset(d.lines.data(), 0, d.lines.size());
        const uint8_t* above = d.lines.data();
        for (uint32_t j = 0; j < lines.lines; j += batch) {
            uint8_t* first = d.passes.get() + lines.start + size_t(j) * lines.scan;
            const uint32_t n = std::min(batch, lines.lines - j);
            if (!png_stream_read(d.stream, first, size_t(n) * lines.scan)) return false;
            if (png_unfilter_lines(first, n, lines.scan, above, d.filter_step) != n) return false;
            above = first + size_t(n - 1) * lines.scan + 1;
        }
    }
    return png_stream_finish(d.stream);
}

// Rows `first` to `first + count` of an interlaced image from its passes.
void put_interlaced_rows(const png_decoder& d, uint32_t first, uint32_t count, uint32_t* rows, size_t stride) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t y = first + i;
        for (size_t k = 0; k < 7; ++k) {
            const png_pass& p = png_adam7[k];
            const png_pass_lines& lines = d.pass[k];
            if (lines.lines == 0 || y < p.y0 || (y - p.y0) % p.dy != 0) continue;
            const uint8_t* line = d.passes.get() + lines.start + size_t((y - p.y0) / p.dy) * lines.scan + 1;
            put_pixels<false>(d, line, lines.pixels, rows + i * stride + p.x0, p.dx);
        }
    }
}

}  // namespace

png_opening png_open(const uint8_t* bytes, size_t size, uint32_t transparent_rgb, png_decoder& d) {
    d = png_decoder{};
    d.file = bytes;
    d.file_size = size;
    d.transparent = transparent_rgb & rgb_mask;
    if (size < sizeof png_signature || std::memcmp(bytes, png_signature, sizeof png_signature) != 0)
        return png_opening::damaged;
    // One walk from IHDR to IEND.  A chunk outside the file or a wrong CRC
    // refuses the file at once; a chunk out of order only once the walk
    // has found the structure sound and the size within the limits.
    const uint8_t* header = nullptr;
    png_walk walk;
    bool in_order = true, palette_kept = false;
    png_chunk chunk;
    for (size_t at = sizeof png_signature;; at = png_after(chunk)) {
        if (!png_chunk_at(bytes, size, at, chunk)) return png_opening::damaged;
        if (is_critical(chunk.type) && !crc_right(chunk)) return png_opening::damaged;
        if (!header) {
            if (!png_is_type(chunk, "IHDR") || chunk.length != png_ihdr_size) return png_opening::damaged;
            header = chunk.data;
            d.bit_depth = header[8];
            d.colour_type = header[9];
            continue;
        }
        if (png_is_type(chunk, "IEND")) break;
        if (png_is_type(chunk, "PLTE") && !palette_kept) {
            keep_palette(d, chunk);
            palette_kept = true;
        }
        in_order = in_order && chunk_in_order(d, walk, chunk);
    }
    d.width = get_be32(header);
    d.height = get_be32(header + 4);
    if (d.width == 0 || d.height == 0) return png_opening::damaged;
    if (d.width > max_image_side || d.height > max_image_side || int64_t(d.width) * d.height > max_image_pixels)
        return png_opening::too_large;
    if (!valid_header(header[8], header[9], header[10], header[11], header[12]) || !in_order || !walk.idat_begun)
        return png_opening::damaged;
    d.interlaced = header[12] == png_interlace_adam7;
    d.samples = samples_of(d.colour_type, d.bit_depth);
    d.bits_per_pixel = png_channels(d.colour_type) * d.bit_depth;
    d.filter_step = std::max<uint32_t>(1, d.bits_per_pixel / 8);
    set_colours(d, walk.transparency);
    d.lines.assign(line_bytes(d, d.width), 0);
    return png_opening::ready;
}

bool png_read_rows(png_decoder& d, uint32_t* rows, size_t stride, uint32_t count) {
    if (d.failed || d.lines.empty() || count > d.height - d.next_row) return false;
    if (count == 0) return true;
    bool read = true;
    if (d.interlaced) {
        read = d.next_row > 0 || (png_stream_start(d.stream, d.file, d.file_size, d.first_idat, 0, 0, 0, 1) &&
                                  read_passes(d));
        if (read) put_interlaced_rows(d, d.next_row, count, rows, stride);
    } else {
        const uint32_t scan = static_cast<uint32_t>(d.lines.size() + 1);
        read = d.next_row > 0 || png_stream_start(d.stream, d.file, d.file_size, d.first_idat, scan, d.height,
                                                  d.filter_step, usable_cores());
        read = read && decode_lines(d, count, [&](const uint8_t* line, uint32_t i) {
                   put_pixels<true>(d, line, d.width, rows + i * stride, 1);
               });
    }
    d.next_row += count;
    if (d.next_row == d.height) d.passes.reset();
    if (read && (d.next_row < d.height || d.interlaced || png_stream_finish(d.stream))) return true;
    d.failed = true;
    return false;
}

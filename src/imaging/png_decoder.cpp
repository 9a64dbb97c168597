// PNG decoding: the chunks are walked and checked where the file lies in
// memory; the image data comes from png_stream a batch of scan lines at a
// time, and each line is unfiltered and turned into working pixels while
// it is still in cache.
//
// What is refused follows libpng's reading of the format, so that the
// files read and refused are those of the libpng-based reader this one
// replaces: beyond the structure, a header value outside the format, an
// unknown critical chunk, a chunk type that is not four letters, a second
// IHDR, a second PLTE, a PLTE a palette image needs missing before IDAT or
// not a whole number of entries (at most 256) in a palette image, an empty
// PLTE in a colour image, image data too short for the image or broken
// before its end (png_stream: past the image, libpng's leniency), a filter
// type over 4.  Ancillary chunks are skipped whatever they hold, their CRCs
// unchecked, and so is a PLTE a grey image carries; tRNS, the one read, is
// dropped when its CRC is wrong, as libpng drops it.  Where a chunk breaks a rule that libpng
// only warns about (an out-of-place tRNS, a PLTE after IDAT), the chunk is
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

// What the structure walk finds.
struct png_layout {
    uint32_t width = 0, height = 0;
    const uint8_t* header = nullptr;  // IHDR's data
    uint32_t colours[png_most_palette_entries] = {};  // the first PLTE's entries, as working pixels
    uint32_t colour_count = 0;
};

// The structure: the signature, then chunks from IHDR to IEND, each inside
// the file, each critical one with its CRC right.  What follows IEND is not
// looked at.
bool walk_structure(const uint8_t* file, size_t size, png_layout& layout) {
    if (size < sizeof png_signature || std::memcmp(file, png_signature, sizeof png_signature) != 0) return false;
    png_chunk chunk;
    bool first = true, have_colours = false;
    for (size_t at = sizeof png_signature;; at = png_after(chunk)) {
        if (!png_chunk_at(file, size, at, chunk)) return false;
        if (is_critical(chunk.type) && !crc_right(chunk)) return false;
        if (first) {
            if (!png_is_type(chunk, "IHDR") || chunk.length != png_ihdr_size) return false;
            layout.header = chunk.data;
            layout.width = get_be32(chunk.data);
            layout.height = get_be32(chunk.data + 4);
            first = false;
        } else if (png_is_type(chunk, "PLTE") && !have_colours) {
            layout.colour_count = std::min<uint32_t>(chunk.length / 3, png_most_palette_entries);
            for (uint32_t i = 0; i < layout.colour_count; ++i) {
                const uint8_t* c = chunk.data + 3 * i;
                layout.colours[i] = pack_pixel(c[0], c[1], c[2]);
            }
            have_colours = true;
        } else if (png_is_type(chunk, "IEND")) {
            return true;
        }
    }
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

uint32_t channels_of(uint32_t colour) {
    switch (colour) {
        case png_colour_rgb: return 3;
        case png_colour_grey_alpha: return 2;
        case png_colour_rgb_alpha: return 4;
        default: return 1;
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

// tRNS as libpng takes it: before IDAT, the first one that fits the colour
// type and whose CRC is right (one whose CRC is wrong is dropped, as if it
// were not there), after PLTE in a palette image; a PLTE after it cancels
// it.
struct png_transparency {
    bool seen = false;    // a tRNS was taken (a later one is ignored)
    bool active = false;  // and still applies
    png_chunk chunk = {};
};

void take_transparency(png_decoder& d, const png_chunk& chunk, bool have_palette, uint32_t palette_entries,
                       png_transparency& t) {
    if (t.seen) return;
    const uint32_t n = chunk.length;
    bool fits = false;
    switch (d.colour_type) {
        case png_colour_grey: fits = n == png_grey_key_size; break;
        case png_colour_rgb: fits = n == png_rgb_key_size; break;
        case png_colour_palette: fits = have_palette && n > 0 && n <= palette_entries; break;
        default: break;  // the image has its own alpha
    }
    if (fits && crc_right(chunk)) t = {true, true, chunk};
}

// The chunks after IHDR, in order, against the rules libpng reads them by;
// finds the first IDAT and the tRNS that applies.
bool check_chunks(png_decoder& d, png_transparency& transparency, size_t& first_idat) {
    const bool palette_image = d.colour_type == png_colour_palette;
    const bool colour_image = (d.colour_type & 2) != 0;
    bool have_palette = false, idat_seen = false;
    uint32_t palette_entries = 0;
    png_chunk chunk;
    png_chunk_at(d.file, d.file_size, sizeof png_signature, chunk);
    for (size_t at = png_after(chunk);; at = png_after(chunk)) {
        png_chunk_at(d.file, d.file_size, at, chunk);  // inside the file: walk_structure saw it
        const uint8_t* type = chunk.type;
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) return false;
        const bool idat = png_is_type(chunk, "IDAT");
        if (idat && !idat_seen) {
            if (palette_image && !have_palette) return false;
            first_idat = chunk.at;
            idat_seen = true;
        }
        if (idat) continue;
        if (png_is_type(chunk, "IEND")) return idat_seen;
        if (png_is_type(chunk, "IHDR")) return false;
        if (png_is_type(chunk, "PLTE")) {
            if (have_palette) return false;
            if (idat_seen) continue;  // out of place: ignored
            have_palette = true;
            if (!colour_image) continue;  // a grey image's PLTE is ignored
            if (chunk.length % 3 != 0 || chunk.length > 3 * png_most_palette_entries) {
                if (palette_image) return false;
                continue;
            }
            if (chunk.length == 0) return false;
            palette_entries = std::min(chunk.length / 3, palette_image ? 1u << d.bit_depth : png_most_palette_entries);
            transparency.active = false;  // a tRNS before PLTE does not apply
        } else if (png_is_type(chunk, "tRNS")) {
            if (!idat_seen) take_transparency(d, chunk, have_palette, palette_entries, transparency);
        } else if (is_critical(type)) {
            return false;  // a critical chunk this reader does not know
        }
    }
}

// The lookup of indexed pixels and the key of grey and RGB images.
void set_colours(png_decoder& d, const png_layout& layout, const png_transparency& transparency) {
    const uint32_t max = (1u << std::min<uint32_t>(d.bit_depth, 8)) - 1;
    if (d.colour_type == png_colour_palette) {
        for (uint32_t i = 0; i < 256; ++i) d.lookup[i] = i < layout.colour_count ? layout.colours[i] : 0;
        if (transparency.active)
            for (uint32_t i = 0; i < transparency.chunk.length; ++i)
                if (transparency.chunk.data[i] == 0) d.lookup[i] = d.transparent;
        return;
    }
    if (d.colour_type == png_colour_grey)
        for (uint32_t v = 0; v <= max; ++v) d.lookup[v] = grey_pixel(v * 255 / max);
    if (!transparency.active) return;
    // The key is taken at the image's bit depth, as libpng does.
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

uint8_t paeth(uint32_t a, uint32_t b, uint32_t c) {
    const int p = int(a + b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The filters that look left, for `step` bytes per pixel: the bytes to the
// left (a) and above left (c) are carried in registers from one pixel to
// the next instead of being loaded back from the line just written.  The
// line's first pixel has zeros to its left.
template <uint8_t type, size_t step>
void unfilter_left(uint8_t* x, const uint8_t* b, size_t size) {
    uint8_t a[step] = {}, c[step] = {};
    size_t i = 0;
    for (; i + step <= size; i += step)
        for (size_t k = 0; k < step; ++k) {
            uint32_t predicted;
            if constexpr (type == png_filter_sub) predicted = a[k];
            else if constexpr (type == png_filter_average) predicted = (a[k] + b[i + k]) >> 1;
            else predicted = paeth(a[k], b[i + k], c[k]);
            if constexpr (type == png_filter_paeth) c[k] = b[i + k];
            a[k] = static_cast<uint8_t>(x[i + k] + predicted);
            x[i + k] = a[k];
        }
}

template <size_t step>
void unfilter_left(uint8_t type, uint8_t* x, const uint8_t* b, size_t size) {
    if (type == png_filter_sub) unfilter_left<png_filter_sub, step>(x, b, size);
    else if (type == png_filter_average) unfilter_left<png_filter_average, step>(x, b, size);
    else unfilter_left<png_filter_paeth, step>(x, b, size);
}

// Undoes the filter of one scan line of `size` bytes in place, against the
// unfiltered line above it; false for an unknown filter type.  A line of
// pixels under 8 bits filters byte by byte; otherwise its size is a whole
// number of pixels.
bool unfilter(uint8_t type, uint8_t* x, const uint8_t* b, size_t size, size_t step) {
    if (type == png_filter_none) return true;
    if (type == png_filter_up) {
        for (size_t i = 0; i < size; ++i) x[i] = static_cast<uint8_t>(x[i] + b[i]);
        return true;
    }
    if (type > png_filter_paeth) return false;
    switch (step) {
        case 1: unfilter_left<1>(type, x, b, size); break;
        case 2: unfilter_left<2>(type, x, b, size); break;
        case 3: unfilter_left<3>(type, x, b, size); break;
        case 4: unfilter_left<4>(type, x, b, size); break;
        case 6: unfilter_left<6>(type, x, b, size); break;
        default: unfilter_left<8>(type, x, b, size); break;
    }
    return true;
}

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

// Inflates and unfilters the next `count` scan lines of `bytes` bytes
// each (an interlace pass's, or the image's) and hands each to
// emit(line, index).  The unfiltered line above the first is d.lines,
// where the last one is left for the next call.
template <typename Emit>
bool decode_lines(png_decoder& d, size_t bytes, uint32_t count, Emit emit) {
    const uint32_t scan = static_cast<uint32_t>(bytes + 1);  // the filter type, then the bytes
    for (uint32_t done = 0; done < count;) {
        uint32_t got = 0;
        uint8_t* batch = png_stream_lines(d.stream, scan, count - done, got);
        if (!batch) return false;
        const uint8_t* above = d.lines.data();
        for (uint32_t k = 0; k < got; ++k) {
            uint8_t* line = batch + size_t(k) * scan;
            if (!unfilter(line[0], line + 1, above, bytes, d.filter_step)) return false;
            emit(line + 1, done + k);
            above = line + 1;
        }
        std::memcpy(d.lines.data(), above, bytes);
        done += got;
    }
    return true;
}

// The seven passes of an interlaced image, each pixel put in its place.
bool read_interlaced(png_decoder& d, uint32_t* rows, size_t stride) {
    for (const png_pass& pass : png_adam7) {
        if (pass.x0 >= d.width || pass.y0 >= d.height) continue;  // an empty pass has no scan lines
        const uint32_t pixels = (d.width - pass.x0 + pass.dx - 1) / pass.dx;
        const uint32_t lines = (d.height - pass.y0 + pass.dy - 1) / pass.dy;
        const size_t bytes = line_bytes(d, pixels);
        std::memset(d.lines.data(), 0, bytes);
        const bool read = decode_lines(d, bytes, lines, [&](const uint8_t* line, uint32_t j) {
            put_pixels<false>(d, line, pixels, rows + (pass.y0 + size_t(j) * pass.dy) * stride + pass.x0, pass.dx);
        });
        if (!read) return false;
    }
    return true;
}

}  // namespace

png_opening png_open(const uint8_t* bytes, size_t size, uint32_t transparent_rgb, png_decoder& d) {
    d = png_decoder{};
    d.file = bytes;
    d.file_size = size;
    d.transparent = transparent_rgb & rgb_mask;
    png_layout layout;
    if (!walk_structure(bytes, size, layout) || layout.width == 0 || layout.height == 0)
        return png_opening::damaged;
    d.width = layout.width;
    d.height = layout.height;
    if (d.width > max_image_side || d.height > max_image_side || int64_t(d.width) * d.height > max_image_pixels)
        return png_opening::too_large;
    std::copy(layout.colours, layout.colours + layout.colour_count, d.palette);
    d.palette_entries = layout.colour_count;

    const uint8_t* h = layout.header;
    d.bit_depth = h[8];
    d.colour_type = h[9];
    if (!valid_header(h[8], h[9], h[10], h[11], h[12])) return png_opening::damaged;
    d.interlaced = h[12] == png_interlace_adam7;
    d.samples = samples_of(d.colour_type, d.bit_depth);
    d.bits_per_pixel = channels_of(d.colour_type) * d.bit_depth;
    d.filter_step = std::max<uint32_t>(1, d.bits_per_pixel / 8);

    png_transparency transparency;
    size_t first_idat = 0;
    if (!check_chunks(d, transparency, first_idat)) return png_opening::damaged;
    set_colours(d, layout, transparency);

    d.first_idat = first_idat;
    d.lines.assign(line_bytes(d, d.width), 0);
    return png_opening::ready;
}

bool png_read_rows(png_decoder& d, uint32_t* rows, size_t stride, uint32_t count) {
    if (d.failed || d.lines.empty() || count > d.height - d.next_row || (d.interlaced && count != d.height))
        return false;
    if (count == 0) return true;
    const uint32_t scan = static_cast<uint32_t>(line_bytes(d, d.width) + 1);
    bool read = d.next_row > 0 || png_stream_start(d.stream, d.file, d.file_size, d.first_idat, scan,
                                                   d.interlaced ? 0 : d.height, usable_cores());
    if (read && d.interlaced) {
        read = read_interlaced(d, rows, stride);
    } else if (read) {
        read = decode_lines(d, line_bytes(d, d.width), count,
                            [&](const uint8_t* line, uint32_t i) { put_pixels<true>(d, line, d.width, rows + i * stride, 1); });
    }
    d.next_row += count;
    if (read && (d.next_row < d.height || png_stream_finish(d.stream))) return true;
    d.failed = true;
    return false;
}

#include "imaging/png_stream.h"

#include <algorithm>

#include "imaging/png_format.h"

png_zlib_state::~png_zlib_state() {
    if (open) inflateEnd(&stream);
}

namespace {

// How libpng reads the stream: IDAT data 8 KiB at a time, and once the
// image is out, what follows 1 KiB of output at a time.
constexpr uInt libpng_slice = 8192;
constexpr uInt libpng_drain = 1024;

// ------------------------------------------------------------ fast way ---

// The fast way's input moves to the next IDAT chunk of the run; false when
// the chunk after the last one read is not an IDAT.
bool fast_next_chunk(png_stream& s) {
    png_chunk chunk;
    if (!png_chunk_at(s.file, s.file_size, s.next_chunk, chunk) || !png_is_type(chunk, "IDAT")) return false;
    s.next_chunk = png_after(chunk);
    s.fast->next_in = const_cast<uint8_t*>(chunk.data);  // ISA-L only reads through next_in
    s.fast->avail_in = chunk.length;
    return true;
}

enum class inflated { full, ended, trouble };

// Inflates into out[0, size): full, or the stream ended first (its checksum
// right), or trouble: an error, or the run of IDAT chunks ending first.
inflated fast_inflate(png_stream& s, uint8_t* out, size_t size) {
    inflate_state& f = *s.fast;
    f.next_out = out;
    f.avail_out = static_cast<uint32_t>(size);
    while (f.avail_out > 0) {
        if (s.ended) return inflated::ended;
        if (isal_inflate(&f) < 0) return inflated::trouble;
        if (f.block_state == ISAL_BLOCK_FINISH) s.ended = true;
        // Short of output and not at the end: it needs the next chunk.
        else if (f.avail_out > 0 && (f.avail_in != 0 || !fast_next_chunk(s))) return inflated::trouble;
    }
    return inflated::full;
}

// ----------------------------------------------------------- exact way ---

// The next slice of IDAT data for zlib, from the chunk being read or the
// next one; false when the chunk after it is not an IDAT, which libpng
// calls too little image data.
bool exact_next_slice(png_stream& s) {
    png_zlib_state& z = *s.exact;
    while (z.chunk_left == 0) {
        png_chunk chunk;
        if (!png_chunk_at(s.file, s.file_size, z.next_chunk, chunk) || !png_is_type(chunk, "IDAT")) return false;
        z.next_chunk = png_after(chunk);
        z.chunk_data = chunk.data;
        z.chunk_left = chunk.length;
    }
    const uInt slice = std::min<uint32_t>(libpng_slice, z.chunk_left);
    z.stream.next_in = const_cast<Bytef*>(z.chunk_data);  // zlib only reads through next_in
    z.stream.avail_in = slice;
    z.chunk_data += slice;
    z.chunk_left -= slice;
    return true;
}

// One scan line into out[0, size), as libpng reads a row: inflate until it
// is full, more IDAT data whenever the input runs dry; any error stops.
bool exact_line(png_stream& s, uint8_t* out, uint32_t size) {
    png_zlib_state& z = *s.exact;
    if (z.ended) return false;  // the stream ended before the image
    z.stream.next_out = out;
    uInt left = size;
    do {
        if (z.stream.avail_in == 0 && !exact_next_slice(s)) return false;
        z.stream.avail_out = left;
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        left = z.stream.avail_out;
        if (status == Z_STREAM_END) {
            z.ended = true;
            break;
        }
        if (status != Z_OK) return false;
    } while (left > 0);
    return left == 0;
}

// What follows the last row, as libpng reads it: inflate on into a small
// buffer while the stream yields bytes, until it ends; an error is only
// worth a warning here, and so is a stream that stops yielding bytes
// before its end, but running out of IDAT data while it still yields them
// is too little image data.
bool exact_finish(png_stream& s) {
    png_zlib_state& z = *s.exact;
    if (z.ended) return true;
    uInt drained = 0;
    do {
        if (z.stream.avail_in == 0 && !exact_next_slice(s)) return false;
        z.stream.next_out = s.scratch.data();
        z.stream.avail_out = libpng_drain;
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        drained += libpng_drain - z.stream.avail_out;
        if (status != Z_OK) return true;  // the end, or an error libpng lets pass
    } while (drained > 0);
    return true;
}

// The exact way from the first IDAT on: zlib with the window the stream's
// header declares (libpng's choice), and the lines handed out so far read
// again as libpng would have read them.
bool go_exact(png_stream& s) {
    s.fast.reset();
    s.exact = std::make_unique<png_zlib_state>();
    if (inflateInit2(&s.exact->stream, 0) != Z_OK) return false;
    s.exact->open = true;
    s.exact->next_chunk = s.first_idat;
    for (uint32_t r = 0; r < s.runs; ++r)
        for (uint32_t i = 0; i < s.handed[r].count; ++i)
            if (!exact_line(s, s.scratch.data(), s.handed[r].size)) return false;
    return true;
}

void note_lines(png_stream& s, uint32_t size, uint32_t count) {
    if (s.runs > 0 && s.handed[s.runs - 1].size == size) s.handed[s.runs - 1].count += count;
    else if (s.runs < sizeof s.handed / sizeof s.handed[0]) s.handed[s.runs++] = {size, count};
}

}  // namespace

bool png_stream_start(png_stream& s, const uint8_t* file, size_t file_size, size_t first_idat, size_t widest) {
    s = png_stream{};
    s.file = file;
    s.file_size = file_size;
    s.first_idat = first_idat;
    s.next_chunk = first_idat;
    s.scratch.assign(std::max<size_t>(widest + 1, libpng_drain), 0);
    s.fast = std::make_unique<inflate_state>();
    isal_inflate_init(s.fast.get());
    s.fast->crc_flag = ISAL_ZLIB_NO_HDR_VER;  // the header is read here, the Adler-32 checked by ISA-L
    uint8_t header[2];
    for (uint8_t& byte : header) {  // the header may itself be cut over IDAT chunks
        while (s.fast->avail_in == 0)
            if (!fast_next_chunk(s)) return false;
        byte = *s.fast->next_in++;
        --s.fast->avail_in;
    }
    if ((header[0] & 0x0F) != png_zlib_deflate || header[0] >> 4 > png_zlib_largest_window ||
        (uint32_t(header[0]) << 8 | header[1]) % 31 != 0 || (header[1] & png_zlib_dictionary_flag) != 0)
        return false;
    return header[0] >> 4 == png_zlib_largest_window || go_exact(s);
}

bool png_stream_lines(png_stream& s, uint8_t* out, uint32_t size, uint32_t count) {
    if (s.fast && fast_inflate(s, out, size_t(size) * count) != inflated::full && !go_exact(s)) return false;
    if (s.exact)
        for (uint32_t i = 0; i < count; ++i)
            if (!exact_line(s, out + size_t(i) * size, size)) return false;
    note_lines(s, size, count);
    return true;
}

bool png_stream_finish(png_stream& s) {
    if (s.fast) {
        inflated how;
        do how = fast_inflate(s, s.scratch.data(), s.scratch.size());
        while (how == inflated::full);
        if (how == inflated::ended) return true;
        if (!go_exact(s)) return false;
    }
    return exact_finish(s);
}

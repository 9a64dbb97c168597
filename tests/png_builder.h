// Building PNG files sample by sample for the decoder's tests, with zlib
// (not the decoder's inflate) for the image data: every colour type and bit
// depth, Adam7, each filter type in turn, chunks placed where a test wants
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct png_picture {
    uint32_t width = 0, height = 0;
    uint32_t colour_type = 2, bit_depth = 8;
    bool interlaced = false;
    // Samples of each pixel (1 to 4 by colour type), rows from the top.
    std::vector<uint32_t> samples;
};

uint32_t channels_of_type(uint32_t colour_type);

// Samples from a fixed seed, each in 0 .. 2^bit_depth - 1.
png_picture seeded_picture(uint32_t width, uint32_t height, uint32_t colour_type, uint32_t bit_depth,
                           bool interlaced, uint32_t seed);

// One chunk: length, type, data, CRC.
std::vector<uint8_t> png_chunk_bytes(const std::string& type, const std::vector<uint8_t>& data);
std::vector<uint8_t> png_ihdr_bytes(uint32_t width, uint32_t height, uint32_t bit_depth, uint32_t colour_type,
                                    uint32_t interlace, uint32_t compression = 0, uint32_t filter = 0);

// The scan lines the image data holds, each with its filter type first:
// line k of each pass (or of the image) is filtered with type k % 5, so
// that every filter meets every pixel size, or with filter_of(k).
std::vector<uint8_t> png_scan_lines(const png_picture& picture, uint8_t (*filter_of)(uint32_t line) = nullptr);

// The zlib stream of `raw` (zlib's compress2 at `level`).
std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& raw, int level = 6);

struct png_parts {
    std::vector<std::vector<uint8_t>> before;  // chunks between IHDR and the first IDAT
    std::vector<std::vector<uint8_t>> after;   // chunks between the last IDAT and IEND
    size_t idat_size = 0;                      // bytes of stream per IDAT chunk; 0: one chunk
};

// Signature, IHDR, `before`, the IDAT chunks of `stream`, `after`, IEND.
std::vector<uint8_t> png_file_of_stream(const std::vector<uint8_t>& ihdr, const std::vector<uint8_t>& stream,
                                        const png_parts& parts = {});
// The same with the picture's own IHDR and image data.
std::vector<uint8_t> png_file(const png_picture& picture, const png_parts& parts = {});

// A PLTE chunk of `entries` colours 0xRRGGBB (a palette tRNS is
// png_chunk_bytes("tRNS", alphas)).
std::vector<uint8_t> plte_chunk(const std::vector<uint32_t>& entries);
// tRNS of a grey or RGB key: the samples as 2-byte big-endian values.
std::vector<uint8_t> trns_key_chunk(const std::vector<uint32_t>& samples);

// A zlib stream of one fixed-Huffman deflate block, for streams no
// compressor writes: each token is literal bytes, or a copy of `length`
// (3 to 258) bytes from `distance` (1 to 32768) back.  The header declares
// a window of 2^(8 + window_code) bytes; the Adler-32 is that of the bytes
// the tokens make.
struct deflate_token {
    std::vector<uint8_t> literals;
    uint32_t length = 0, distance = 0;
};
std::vector<uint8_t> fixed_huffman_stream(const std::vector<deflate_token>& tokens, uint32_t window_code = 7);

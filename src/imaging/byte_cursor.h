// Bounds-checked reading of a file held in memory, shared by the image
// readers, and the scaling of narrow colour fields to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// A read position inside [start, start + size).  Every take checks that the
// bytes are there before handing out a pointer to them.
struct byte_cursor {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

inline byte_cursor make_cursor(const uint8_t* data, size_t size) { return {data, size, 0}; }
inline size_t bytes_left(const byte_cursor& c) { return c.size - c.pos; }

// The next n bytes, or null (the cursor unchanged) when fewer are left.
inline const uint8_t* take_bytes(byte_cursor& c, size_t n) {
    if (n > c.size - c.pos) return nullptr;
    const uint8_t* p = c.data + c.pos;
    c.pos += n;
    return p;
}

inline bool take_u8(byte_cursor& c, uint32_t& out) {
    if (c.pos >= c.size) return false;
    out = c.data[c.pos++];
    return true;
}

// Moves to an absolute offset; false when it lies past the end.
inline bool seek_to(byte_cursor& c, uint64_t offset) {
    if (offset > c.size) return false;
    c.pos = static_cast<size_t>(offset);
    return true;
}

// Little-endian numbers at a pointer whose bytes were already checked.
inline uint32_t le16_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32_at(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A colour field of max + 1 levels brought to 0..255, rounded to nearest.
inline uint32_t scale_to_8(uint32_t v, uint32_t max) {
    return max == 255 ? v : static_cast<uint32_t>((uint64_t(v) * 255 + max / 2) / max);
}

// One channel of a packed pixel: where it sits and how wide it is.  A zero
// mask gives a channel that is always 0.
struct channel_field {
    uint32_t mask;
    int shift;
    uint32_t max;  // mask >> shift
};

inline channel_field make_field(uint32_t mask) {
    channel_field f = {mask, 0, 0};
    if (mask == 0) return f;
    while (!((mask >> f.shift) & 1)) ++f.shift;
    f.max = mask >> f.shift;
    return f;
}

inline uint32_t field_value(const channel_field& f, uint32_t pixel) {
    if (f.max == 0) return 0;
    return scale_to_8((pixel & f.mask) >> f.shift, f.max);
}

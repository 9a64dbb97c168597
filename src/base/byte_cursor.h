// Bounds-checked reading of a file held in memory.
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

// Numbers stored in files: little- and big-endian 16- and 32-bit values at a
// pointer whose bytes the caller has already checked, or appended to a file
// being built in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline uint32_t get_le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t get_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Eight bytes as one little-endian number, in one load where the machine
// is little-endian.
inline uint64_t get_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void put_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}
inline void put_be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

inline void append_le16(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 2);
    put_le16(out.data() + out.size() - 2, v);
}
inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    put_le32(out.data() + out.size() - 4, v);
}
inline void append_be16(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 2);
    put_be16(out.data() + out.size() - 2, v);
}
inline void append_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    put_be32(out.data() + out.size() - 4, v);
}

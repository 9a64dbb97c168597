// The CRC-32 of zlib and PNG chunks (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

// `before` is the CRC of bytes that came before, to go on from; 0 to start.
uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t before = 0);

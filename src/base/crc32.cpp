#include "base/crc32.h"

#include <isa-l/crc.h>

// ISA-L's CRC-32, which folds 16 bytes at a time with carry-less multiplies
// where the processor has them: the PNG writer runs it over every byte it
// writes.
uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t before) { return crc32_gzip_refl(before, data, size); }

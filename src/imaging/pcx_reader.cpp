#include "imaging/image_readers.h"

bitmap_ptr read_pcx(const uint8_t*, size_t) { return nullptr; }

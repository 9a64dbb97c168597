#include "imaging/image_readers.h"

bitmap_ptr read_tga(const uint8_t*, size_t) { return nullptr; }

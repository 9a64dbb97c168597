#include "imaging/image_readers.h"

bitmap_ptr read_bmp(const uint8_t*, size_t) { return nullptr; }

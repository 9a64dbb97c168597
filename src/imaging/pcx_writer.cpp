#include "imaging/imaging.h"

void save_pcx_file(const char* path, const BITMAP* image) {
    PALETTE black = {};
    if (save_pcx(path, const_cast<BITMAP*>(image), black) != 0) fail("can't save %s\n", path);
}

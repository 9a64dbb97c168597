// The start-up of Allegro, headless.  No loader of the library is used any
// more; the start-up is all that is left of it.
#include <allegro.h>

#include <cstdlib>

#include "base/run_state.h"
#include "imaging/imaging.h"

namespace {

int allegro_errno_value;

}  // namespace

void init_imaging() {
    if (install_allegro(SYSTEM_NONE, &allegro_errno_value, atexit) != 0)
        fail("error : can't init a 640*480 video mode of 32 or 24 bpp\n");
    set_color_depth(32);
    set_color_conversion(COLORCONV_NONE);
}

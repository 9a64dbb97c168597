// LBM files (IFF "FORM" of type "ILBM", bit planes, or "PBM ", one byte
// per pixel): the walk of their chunks, the row-by-row scan of BODY and the
// plain rewrite that the imaging library's loader is given.
//
// Allegro 4.4.3.1's LBM loader follows its own reading of IFF:
//   - it does not clamp ByteRun1 runs to the row: a run past the row end
//     writes past its line buffer;
//   - a chunky (PBM) row of odd width is padded to an even count and copied
//     whole, one byte past the row, so the last row writes past the bitmap;
//   - an ILBM row whose byte count is padded sets the padding's bits in
//     pixels past the row end (in the next row, past the bitmap on the last);
//   - it copies every CMAP entry into the 256-entry palette, however many;
//   - after CMAP it skips neither the remainder of a length that is not a
//     multiple of 3 nor the pad byte of an odd length, so a 7-colour CMAP
//     (21 bytes and a pad byte, as netpbm writes it) makes it read the next
//     chunk out of step and fail, after skipping up to 4 GB word by word;
//   - it takes the mask plane of a masked ILBM as image data.
// So an LBM file is walked here as IFF and its BODY is scanned row by row
// (runs only, no pixels), and Allegro gets a plain rewrite of it: BMHD,
// an even-length CMAP of at most 256 entries and the BODY rows without the
// mask plane, the width widened where needed so that every byte Allegro
// draws lies inside its bitmap.  The rewritten width only adds columns on
// the right, which are not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/imaging.h"

// What the walk of an IFF ILBM or PBM file finds.
struct lbm_file {
    bool chunky = false;  // "PBM ": one byte per pixel; else bit planes
    uint32_t width = 0, height = 0;
    int planes = 0, masking = 0, compression = 0;
    uint32_t viewport_mode = 0;  // CAMG, Amiga display flags
    const uint8_t* body = nullptr;
    size_t body_size = 0;
    rgb8 colours[256];
    int colour_count = 0;
};

constexpr int lbm_has_mask = 1;  // masking: a mask plane follows each row's planes
// CAMG flags that change what an index means.
constexpr uint32_t camg_hold_and_modify = 0x800;  // HAM: pixels modify the previous colour
constexpr uint32_t camg_extra_half_brite = 0x80;  // EHB: indices 32-63 are 0-31 at half brightness

// Walks the chunks after FORM and the form type: BMHD, the first CMAP and
// the first BODY.  Every chunk up to the last one needed must fit the file;
// what follows them is not looked at.
bool walk_lbm_chunks(const uint8_t* data, size_t size, lbm_file& lbm);

// Checks the file and writes the plain IFF file that the loader is given.
// The width stored there is `loaded_width`.
bool rewrite_lbm(const lbm_file& lbm, std::vector<uint8_t>& out, uint32_t& loaded_width);

// Extra-half-brite: colours 32-63 are colours 0-31 with every channel
// halved (a CMAP holds only the first 32).
void add_half_brite(lbm_file& lbm);

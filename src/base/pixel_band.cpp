/*
 * Keeps one process-wide switch, off until set.
 */
#include "base/pixel_band.h"

// Not atomic: change it only while no other thread reads it.
static bool full_height_forced = false;

void force_full_height_bands(bool on) { full_height_forced = on; }
bool full_height_bands_forced() { return full_height_forced; }

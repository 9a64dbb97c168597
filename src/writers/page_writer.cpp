/*
 * Ends a run that asks for a page set, reporting its name.
 */
#include "writers/dc6_writer.h"

void write_dc6_pages(const char* name) { fail("page sets are not written yet (%s)\n", name); }

/*
 * Passes the command line to tilewright_main and returns its exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return tilewright_main(argc, argv); }

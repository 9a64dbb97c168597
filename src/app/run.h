// The whole run: banner, options, extension check, imaging start-up and one
// of the four routes.
#pragma once

// Returns 0 after success; every failure ends the process through fail().
int tilewright_main(int argc, char** argv);
int parse_options(int argc, char** argv);
void release_at_exit();

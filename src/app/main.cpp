#include "app/run.h"
#include "base/platform.h"

// Windows hands a console program its arguments as UTF-16 (wmain); the run
// takes them as UTF-8, as it takes them on other systems.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { end_run(call_with_utf8_arguments(argc, argv, tilewright_main)); }
#else
int main(int argc, char** argv) { end_run(tilewright_main(argc, argv)); }
#endif

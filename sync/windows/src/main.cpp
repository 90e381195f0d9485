// Entry point of kelvane-sync, a Windows GUI program: Windows hands over the command line as UTF-16.

#include "program.hpp"
#include "wide_arguments.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    // The log lines go to standard output as UTF-8 when it is redirected (a GUI program has no console
    // of its own); the C runtime's default text mode would stop at the first non-ASCII character.
    if (const int fd = ::_fileno(stdout); fd >= 0) ::_setmode(fd, _O_U8TEXT);
    return sync_windows::sync_main(sync_windows::read_wide_options(argc, argv));
}

#pragma once
// The command line as Windows hands it over (UTF-16), read into the program's options: each argument is
// converted to the UTF-8 byte string that the options are read from (sync_core/command_line.hpp), so that
// a --target outside the ANSI code page survives.

#include "sync_core/command_line.hpp"

namespace sync_windows {

// The options of a wide argument vector, the program's name first. An argument that is not valid UTF-16
// (an unpaired surrogate) has no UTF-8 form; converted with a replacement character it would be other
// text (a --target naming another folder), so it is refused instead: the options report it as their
// problem, and the run does not start. The program's name is never read, and is not converted.
sync_common::SyncOptions read_wide_options(int argc, const wchar_t* const* argv);

}  // namespace sync_windows

#pragma once
// The module across forks is told in core/process_fork.hpp; this name stays for the files that still include it.

#include "core/process_fork.hpp"

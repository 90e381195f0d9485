#pragma once
// Internal faults end the process at once: a broken invariant must never turn into a Python exception.

#include <string_view>

namespace kelvane {

[[noreturn]] void internal_fault(std::string_view message) noexcept;

}  // namespace kelvane

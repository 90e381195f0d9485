#pragma once
// The request text of a query's current operation, read from the query's Python key objects.

#include "query/query.hpp"

#include <string>
#include <string_view>

namespace kelvane {

// The command lower-cased by the Unicode default full mapping (the interpreter's own str.lower()).
std::string lower_command(std::string_view command);

// Never fails and leaves no Python error set. When `ampersand_part` is given it receives the name of the first
// rendered part (table, key, path item) that holds "&", or stays empty. Needs an attached thread.
std::string build_request_text(const Query& query, std::string* ampersand_part = nullptr);

// Sets ValueError and returns false when a rendered table, key or path item holds "&": such a text would add or
// replace request fields.
bool check_no_ampersand(const std::string& ampersand_part);

}  // namespace kelvane

#pragma once
// Response-head text handling, apart from any socket.

#include "sync_core/http_types.hpp"

#include <cstddef>
#include <string_view>

namespace sync_common {

inline constexpr std::string_view kHeadTerminator = "\r\n\r\n";

// Fills `response.status` from the status line ("HTTP/1.1 404 Not Found"). False when the first line
// lacks the protocol word or the status number; `status` is then left unchanged.
bool parse_http_head(std::string_view head, HttpResponse& response);

}  // namespace sync_common

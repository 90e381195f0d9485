#pragma once
// The bytes the client writes: the authentication packet and a request message with its "\r\n".

#include <string>
#include <string_view>

namespace kelvane {

// "4\nauth\n", the password as a block, then the empty line (framing.hpp); written with nothing after it.
std::string build_auth_packet(std::string_view password);

// The message followed by "\r\n", built with one copy into a buffer of exactly that size.
std::string frame_message(std::string_view message);

}  // namespace kelvane

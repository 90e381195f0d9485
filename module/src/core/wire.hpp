#pragma once
// A request message as the client writes it: followed by "\r\n". (The authentication packet, written with nothing after
// it, is framing.hpp's PacketPlan::auth.)

#include <string>
#include <string_view>

namespace kelvane {

// The message followed by "\r\n", built with one copy into a buffer of exactly that size.
std::string frame_message(std::string_view message);

}  // namespace kelvane

#include "core/wire.hpp"

#include "core/framing.hpp"

namespace kelvane {

std::string build_auth_packet(std::string_view password) { return PacketPlan::auth(password).to_string(); }

std::string frame_message(std::string_view message) {
    std::string framed;
    framed.reserve(message.size() + 2);
    framed.append(message);
    framed.append("\r\n");
    return framed;
}

}  // namespace kelvane

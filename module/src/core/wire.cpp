#include "core/wire.hpp"

namespace kelvane {

std::string build_auth_packet(std::string_view password) {
    std::string packet = "4\nauth\n";
    packet += std::to_string(password.size());
    packet += '\n';
    packet += password;
    packet += "\n\n";
    return packet;
}

std::string frame_message(std::string_view message) {
    std::string framed;
    framed.reserve(message.size() + 2);
    framed.append(message);
    framed.append("\r\n");
    return framed;
}

}  // namespace kelvane

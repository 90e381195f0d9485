/*
 * Appends "\r\n" to a request message, in a buffer reserved to exactly that size.
 */
#include "core/wire.hpp"

namespace kelvane {

std::string frame_message(std::string_view message) {
    std::string framed;
    framed.reserve(message.size() + 2);
    framed.append(message);
    framed.append("\r\n");
    return framed;
}

}  // namespace kelvane

#include "core/wire.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(Wire, AuthPacketCountsBytesNotCharacters) {
    EXPECT_EQ(build_auth_packet("ab"), "4\nauth\n2\nab\n\n");
    EXPECT_EQ(build_auth_packet(""), "4\nauth\n0\n\n\n");
    EXPECT_EQ(build_auth_packet("\xC3\xA9\xC3\xA9\xC3\xA9"), "4\nauth\n6\n\xC3\xA9\xC3\xA9\xC3\xA9\n\n");
    EXPECT_EQ(frame_message(""), "\r\n");
    EXPECT_EQ(frame_message("hi"), "hi\r\n");
}

}  // namespace
}  // namespace kelvane

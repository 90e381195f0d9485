/*
 * Checks that frame_message appends CR LF to any message, the empty one included.
 */
#include "core/wire.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(Wire, MessageIsFollowedByCrLf) {
    EXPECT_EQ(frame_message(""), "\r\n");
    EXPECT_EQ(frame_message("hi"), "hi\r\n");
}

}  // namespace
}  // namespace kelvane

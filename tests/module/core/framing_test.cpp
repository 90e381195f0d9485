/*
 * Checks the byte layout PacketPlan produces: a "4\nexec\n" or "4\nauth\n" header, then
 * length-prefixed text and value blocks or a "$" pipeline body, ending in an empty line. The
 * parameterised suite checks which pipeline bodies pipeline_framing_problem refuses because a line
 * feed or the separator would make them impossible to split.
 */
#include "core/framing.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using namespace std::string_literals;

TEST(Framing, BlocksCountBytes) {
    // The text is three bytes, so its length line is 3; an empty value still adds its "0\n\n"
    // block, where a missing value adds none.
    EXPECT_EQ(PacketPlan::single("h\xC3\xA9", ""s).to_string(), "4\nexec\n3\nh\xC3\xA9\n0\n\n\n");
    EXPECT_EQ(PacketPlan::auth("h\xC3\xA9").to_string(), "4\nauth\n3\nh\xC3\xA9\n\n");
}

TEST(Framing, AuthPackets) {
    EXPECT_EQ(PacketPlan::auth("ab").to_string(), "4\nauth\n2\nab\n\n");
    EXPECT_EQ(PacketPlan::auth("").to_string(), "4\nauth\n0\n\n\n");  // an empty password still has its block
}

TEST(Framing, SingleQueryPackets) {
    // 28 is the text's byte count; with nullopt the closing empty line follows the text at once.
    EXPECT_EQ(PacketPlan::single("cmd=get&t=users&k1=key:alice", std::nullopt).to_string(),
              "4\nexec\n28\ncmd=get&t=users&k1=key:alice\n\n");
    EXPECT_EQ(PacketPlan::single("cmd=set&t=users&k1=key:alice", "\x05"s).to_string(),
              "4\nexec\n28\ncmd=set&t=users&k1=key:alice\n1\n\x05\n\n");
    EXPECT_EQ(PacketPlan::single("cmd=&t=", std::nullopt).to_string(), "4\nexec\n7\ncmd=&t=\n\n");
}

TEST(Framing, PipelinePacketJoinsPiecesWithTheSeparator) {
    const std::vector<PipelinePiece> pieces = {{"cmd=get&t=a&k1=key:k", ""}, {"cmd=get&t=b&k1=key:k2", ""}};
    const PacketPlan plan = PacketPlan::pipeline(pieces);
    // 45 = 1 for "$" + 20 + 3 for the "\0\1\0" separator + 21; the pipeline body has no length
    // lines of its own.
    EXPECT_EQ(plan.to_string(), "4\nexec\n45\n$cmd=get&t=a&k1=key:k\0\1\0cmd=get&t=b&k1=key:k2\n\n"s);
    EXPECT_EQ(plan.size(), plan.to_string().size());
}

TEST(Framing, PipelineValueFollowsItsTextAfterALineFeed) {
    const std::string value = "\x93\x01\x02\x03";
    const std::vector<PipelinePiece> pieces = {{"cmd=set&t=a", value}, {"cmd=get&t=b", ""}};
    // 31 = 1 + 11 + 1 for the line feed + 4 value bytes + 3 for the separator + 11: the value has
    // no length and ends where the separator starts.
    EXPECT_EQ(PacketPlan::pipeline(pieces).to_string(),
              "4\nexec\n31\n$cmd=set&t=a\n\x93\x01\x02\x03\0\1\0cmd=get&t=b\n\n"s);
}

struct FramingCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pieces;  // text, value
    bool framable;
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class PipelineFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PipelineFraming, RefusesBodiesTheServerCannotSplit) {
    std::vector<PipelinePiece> pieces;
    for (const auto& [text, value] : GetParam().pieces) pieces.push_back({text, value});
    EXPECT_EQ(!pipeline_framing_problem(pieces).has_value(), GetParam().framable);
}

// A value ending in "\0\1" and followed by the separator gives "\0\1\0\1\0", which holds the
// separator two bytes early; as the last piece nothing follows it, so that body can still be
// framed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineFraming,
    ::testing::Values(
        FramingCase{"plain", {{"cmd=get&t=a", ""}, {"cmd=get&t=b", ""}}, true},
        FramingCase{"line_feed_in_text", {{"cmd=get&t=a\nb", ""}, {"cmd=get&t=b", ""}}, false},
        FramingCase{"line_feed_in_last_text", {{"cmd=get&t=a", ""}, {"cmd=get&t=\n", ""}}, false},
        FramingCase{"line_feed_in_value_is_fine", {{"cmd=set&t=a", "\n\n"}, {"cmd=get&t=b", ""}}, true},
        FramingCase{"separator_in_value", {{"cmd=set&t=a", "\x93\0\1\0"s}, {"cmd=get&t=b", ""}}, false},
        FramingCase{"separator_in_text", {{"cmd=get&t=\0\1\0"s, ""}}, false},
        FramingCase{"value_runs_into_separator", {{"cmd=set&t=a", "\x92\0\1"s}, {"cmd=get&t=b", ""}}, false},
        FramingCase{"last_value_may_end_so", {{"cmd=get&t=b", ""}, {"cmd=set&t=a", "\x92\0\1"s}}, true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kelvane

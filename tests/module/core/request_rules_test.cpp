/*
 * Tests for the request rules: how parse_key_pattern sorts a key text into a kind and an operand,
 * which commands count as set-like, how trim_white_space trims, and how render_request_text builds
 * its "cmd=...&t=..." text from a RequestFields record. Table-driven cases run through gtest
 * value-parameterised suites. One test checks the optional out-parameter of render_request_text,
 * which names the first part holding an ampersand.
 */
#include "core/request_rules.hpp"

#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// One row of the key table: the key text given to parse_key_pattern and the kind and operand it
// must yield.
struct PatternCase {
    std::string key;
    std::string kind;
    std::string operand;
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.key; }

class KeyPatterns : public ::testing::TestWithParam<PatternCase> {};

// Each failure message carries the key, because the test name shows only the row index.
TEST_P(KeyPatterns, ClassifiesTheKey) {
    const KeyPattern pattern = parse_key_pattern(GetParam().key);
    EXPECT_EQ(pattern.kind, GetParam().kind) << GetParam().key;
    EXPECT_EQ(pattern.operand, GetParam().operand) << GetParam().key;
}

// As the rows show, "a*b*c" yields bh with every star dropped ("abc"), while "a*b*" and "*ab*c"
// lose only the trailing or the leading star. A lone ">" at either end, or two of them, leaves a
// plain key. " a > b " is trimmed on both sides of ">" to give "a,b". "a< >b" splits at ">" into
// "a<" and "b", giving fwz with operand "a<,b".
INSTANTIATE_TEST_SUITE_P(Rules, KeyPatterns,
                         ::testing::Values(PatternCase{"*", "all", ""}, PatternCase{"**", "hz", "*"},
                                           PatternCase{"*a*", "bh", "a"}, PatternCase{"*\xC3\xA9*", "bh", "\xC3\xA9"},
                                           PatternCase{"a*b*c", "bh", "abc"}, PatternCase{"a*b*", "qz", "a*b"},
                                           PatternCase{"*ab*c", "hz", "ab*c"}, PatternCase{"al*", "qz", "al"},
                                           PatternCase{"*>x", "hz", ">x"}, PatternCase{"a>b>c", "key", "a>b>c"},
                                           PatternCase{"a>", "key", "a>"}, PatternCase{">b", "key", ">b"},
                                           PatternCase{" a > b ", "fwz", "a,b"},
                                           PatternCase{"a\xE3\x80\x80>\xC2\xA0"
                                                       "b",
                                                       "fwz", "a,b"},
                                           PatternCase{"a<b", "fwd", "a,b"}, PatternCase{"a<b>", "key", "a<b>"},
                                           PatternCase{"a< >b", "fwz", "a<,b"}, PatternCase{"", "key", ""},
                                           PatternCase{"alice", "key", "alice"}));

// The match is exact and case-sensitive: "SET", the longer "sets" and the prefix "upd" are all
// rejected.
TEST(RequestRules, SetLikeCommands) {
    for (const char* yes : {"set", "setl", "setr", "update"}) EXPECT_TRUE(is_set_like_command(yes)) << yes;
    for (const char* no : {"sets", "SET", "", "get", "upd"}) EXPECT_FALSE(is_set_like_command(no)) << no;
}

// The white-space code points around "x y" are removed from both ends, while the inner space
// stays.
TEST(RequestRules, TrimsEveryWhiteSpaceCodePointOnly) {
    EXPECT_EQ(trim_white_space("\t\n\v\f\r \xC2\x85\xC2\xA0x y\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
                               "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"),
              "x y");
    // U+200B (zero width space) and U+FEFF are not White_Space.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
    // A text made only of white space trims to the empty string.
    EXPECT_EQ(trim_white_space("   "), "");
}

// One rendering example: the fields to set and the text render_request_text must return. A nullopt
// key text stands for a key that has no usable text.
struct TextCase {
    const char* name;
    std::string command;  // already lower-cased
    std::string table;
    std::size_t key_count;
    std::vector<std::optional<std::string>> key_texts;
    std::vector<std::string> path;
    std::string expected;
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RequestTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(RequestTexts, RendersThePartsInOrder) {
    const TextCase& c = GetParam();
    RequestFields fields;
    fields.lower_command = c.command;
    fields.table = c.table;
    fields.key_count = c.key_count;
    // At most two key texts are copied, which is why the third_key_ignored row renders only k1 and
    // k2. A nullopt entry leaves its slot as it was built.
    for (std::size_t i = 0; i < c.key_texts.size() && i < 2; ++i) {
        if (c.key_texts[i]) fields.key_texts[i] = *c.key_texts[i];
    }
    fields.path = c.path;
    EXPECT_EQ(render_request_text(fields), c.expected);
}

// Short alias so that nullopt entries fit into the braced key lists below.
const std::nullopt_t none = std::nullopt;

// As the rows show, set with two keys drops the last one (the value), and set with one key renders
// none. Set keys are always of kind "key", so "a*" is not taken as a pattern. "[0:10]" becomes
// num=10, "[2:]" num=2, and the last range that parses wins. "[]" becomes "all" and "3" becomes
// idx.3. Nothing is escaped.
INSTANTIATE_TEST_SUITE_P(
    Examples, RequestTexts,
    ::testing::Values(
        TextCase{"plain_key", "get", "users", 1, {"alice"}, {}, "cmd=get&t=users&k1=key:alice"},
        TextCase{"prefix", "get", "users", 1, {"al*"}, {}, "cmd=get&t=users&k1=qz:al"},
        TextCase{"all", "get", "users", 1, {"*"}, {}, "cmd=get&t=users&k1=all:"},
        TextCase{"range_key", "get", "px", 1, {"a > b"}, {}, "cmd=get&t=px&k1=fwz:a,b"},
        TextCase{"set_keeps_value_out", "set", "users", 2, {"alice", none}, {}, "cmd=set&t=users&k1=key:alice"},
        TextCase{"set_keys_not_patterns", "set", "u", 4, {"a*", "b"}, {}, "cmd=set&t=u&k1=key:a*&k2=key:b"},
        TextCase{"set_one_key_is_value", "set", "u", 1, {"v"}, {}, "cmd=set&t=u"},
        TextCase{"path_and_range",
                 "get",
                 "users",
                 1,
                 {"alice"},
                 {"get,profile", "[0:10]"},
                 "cmd=get&t=users&k1=key:alice&ap=get.profile&num=10"},
        TextCase{"elements", "get", "t", 0, {}, {"[]", "3", "-1"}, "cmd=get&t=t&ap=all/idx.3/get.-1"},
        TextCase{"pipeline_root", "", "", 0, {}, {}, "cmd=&t="},
        TextCase{"unusable_first_key", "get", "t", 2, {none, "x"}, {}, "cmd=get&t=t&k2=key:x"},
        TextCase{"unusable_only_key", "get", "t", 1, {none}, {}, "cmd=get&t=t"},
        TextCase{"empty_key", "get", "t", 1, {""}, {}, "cmd=get&t=t&k1=key:"},
        TextCase{"third_key_ignored", "get", "t", 3, {"a", "b"}, {}, "cmd=get&t=t&k1=key:a&k2=key:b"},
        TextCase{"path_items",
                 "get",
                 "t",
                 0,
                 {},
                 {"get,a,get,b", "get,set,x", "[5]", "all", "007", "", "set,a,set,", "len", "keys", "vals"},
                 "cmd=get&t=t&ap=get.a,get.b/get.set,x/get.[5]/get.all/idx.007/get./set.a,set./len/keys/vals"},
        TextCase{"range_start", "get", "t", 0, {}, {"[2:]"}, "cmd=get&t=t&num=2"},
        TextCase{"range_stop", "get", "t", 0, {}, {"[:3]"}, "cmd=get&t=t&num=3"},
        TextCase{"range_negative", "get", "t", 0, {}, {"[-3:]"}, "cmd=get&t=t&num=-3"},
        TextCase{"range_spaces", "get", "t", 0, {}, {"[ 1 : 5 ]"}, "cmd=get&t=t&num=5"},
        TextCase{"range_lone_minus", "get", "t", 0, {}, {"[1:-]"}, "cmd=get&t=t&num=-"},
        TextCase{"range_failures", "get", "t", 0, {}, {"[a:b]", "[:]", "[1:2:3]"}, "cmd=get&t=t"},
        TextCase{"range_failure_keeps", "get", "t", 0, {}, {"[0:10]", "[x:y]"}, "cmd=get&t=t&num=10"},
        TextCase{"range_later_wins", "get", "t", 0, {}, {"[0:10]", "[2:]"}, "cmd=get&t=t&num=2"},
        TextCase{"bracket_without_colon", "get", "t", 0, {}, {"[1]", "[1:"}, "cmd=get&t=t&ap=get.[1]/get.[1:"},
        TextCase{"nothing_escaped", "get", "a&b=c", 0, {}, {}, "cmd=get&t=a&b=c"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// part_of reads the name that render_request_text writes into its out-parameter. The order checked
// is table, then first key, then path items, which are counted from 1.
TEST(RequestTexts, NamesTheFirstPartHoldingAnAmpersand) {
    const std::vector<std::string> path = {"get,ok", "get,x&cmd=del"};
    const auto part_of = [&](std::string_view table, std::optional<std::string_view> key) {
        RequestFields fields;
        fields.lower_command = "get";
        fields.table = table;
        fields.key_count = 1;
        fields.key_texts[0] = key;
        fields.path = path;
        std::string part;
        render_request_text(fields, &part);
        return part;
    };
    EXPECT_EQ(part_of("t&cmd=del", "k"), "table");
    EXPECT_EQ(part_of("t", "k&t=x"), "first key");
    // With the key unusable it is skipped, so the ampersand in the second path element is the
    // first one found.
    EXPECT_EQ(part_of("t", std::nullopt), "path item 2");
}

}  // namespace
}  // namespace kelvane

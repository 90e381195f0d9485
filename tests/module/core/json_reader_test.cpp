/*
 * Checks read_json by handing it a TreeBuilder whose callbacks make Node trees, then comparing
 * each tree's rendering with the text a case expects, or with "<not json>" when read_json gives
 * back an empty result. The parameterized cases cover number ranges and grammar, white space
 * around exactly one document, string escapes and UTF-8, repeated object members and the nesting
 * limit. A last test swaps in a builder whose append refuses, to show that a builder failure
 * refuses the whole document.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Builds a small tree and renders it compactly, so that a case can state the value it expects as text:
// integers as i:5 / u:5, doubles as d:<%.17g>, strings in quotes, containers as [..] and {k=v,..}.
struct Node {
    // The rendered text of a leaf, already prefixed or quoted by the builder; left empty for
    // arrays and objects.
    std::string scalar;
    // Neither flag set marks a scalar; new_array and new_object each set exactly one of them.
    bool is_array = false;
    bool is_object = false;
    // Children in insertion order. Array elements carry an empty name; object members carry the
    // key's rendered text, quotes included.
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;

    // Recurses depth first, e.g. an object whose member "a" holds 1 renders as {"a"=u:1}, and an
    // array of 1 and -0 as [u:1,d:-0].
    std::string render() const {
        if (!is_array && !is_object) return scalar;
        std::string out = is_array ? "[" : "{";
        for (std::size_t i = 0; i < children.size(); ++i) {
            // The comma goes only between children, so an empty container renders as [] or {}.
            if (i != 0) out += ",";
            if (is_object) out += children[i].first + "=";
            out += children[i].second->render();
        }
        return out + (is_array ? "]" : "}");
    }
};

// Failing below hides append rather than overriding it, so its refusal takes effect only when
// read_json calls through the builder's own type, which that test expects.
struct TreeBuilder {
    using Value = std::unique_ptr<Node>;

    static Value scalar(std::string text) {
        auto node = std::make_unique<Node>();
        node->scalar = std::move(text);
        return node;
    }
    Value null_value() { return scalar("null"); }
    Value bool_value(bool value) { return scalar(value ? "true" : "false"); }
    // The i: and u: prefixes show which integer kind the reader chose: "5" comes out as u:5 and
    // "-5" as i:-5, while "-0" is neither and becomes a double.
    Value int_value(std::int64_t value) { return scalar("i:" + std::to_string(value)); }
    Value uint_value(std::uint64_t value) { return scalar("u:" + std::to_string(value)); }
    // %.17g prints enough significant digits to tell any two doubles apart, so 0.1 shows as
    // 0.10000000000000001 and the sign of -0.0 survives as d:-0; 40 bytes hold the longest such
    // text.
    Value double_value(double value) {
        char text[40];
        std::snprintf(text, sizeof text, "d:%.17g", value);
        return scalar(text);
    }
    // Adds quotes without escaping anything, so decoded escapes appear as raw bytes, and an
    // embedded NUL is kept because the view's length, not a terminator, bounds the append.
    Value string_value(std::string_view text) {
        std::string quoted(1, '"');
        quoted.append(text).push_back('"');
        return scalar(std::move(quoted));
    }
    // Keys render like strings, so member names in the output carry their quotes.
    Value key_value(std::string_view text) { return string_value(text); }
    Value new_array() {
        auto node = std::make_unique<Node>();
        node->is_array = true;
        return node;
    }
    Value new_object() {
        auto node = std::make_unique<Node>();
        node->is_object = true;
        return node;
    }
    // Never refuses; Failing below replaces this with a version that always does.
    bool append(Value& array, Value element) {
        array->children.emplace_back("", std::move(element));
        return true;
    }
    // A repeated name overwrites the value in the slot where the name first appeared, so
    // {"a":1,"b":2,"a":3} renders as {"a"=u:3,"b"=u:2}. The name is copied out of the key, which
    // is released on return.
    bool set_member(Value& object, Value key, Value value) {
        const std::string name = key->scalar;
        for (auto& [existing, slot] : object->children) {
            if (existing == name) {
                slot = std::move(value);
                return true;
            }
        }
        object->children.emplace_back(name, std::move(value));
        return true;
    }
};

// Parses with a fresh builder; any refusal, whether by grammar, range or the builder, collapses to
// the one text "<not json>".
std::string read(std::string_view text) {
    TreeBuilder builder;
    const auto value = read_json(text, builder);
    return value ? value->render() : "<not json>";
}

// name doubles as the generated test name, so it must be a valid identifier and unique within the
// suite.
struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class JsonReading : public ::testing::TestWithParam<Case> {};

TEST_P(JsonReading, BuildsTheDocumentOrRefusesIt) { EXPECT_EQ(read(GetParam().input), GetParam().expected); }

// E.g. depth 3 gives [[[]]]: the innermost array is empty.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Matches nested_arrays because empty arrays render with no commas or content, so input and
// rendering are the same text.
std::string nested_render(int depth) { return nested_arrays(depth); }

// The cases fix the limits: 127 nested containers are accepted and 128 refused, whether the
// innermost is an array or an object; integers outside the unsigned and signed 64-bit ranges
// become doubles, while a number that overflows to infinity is refused and one that underflows
// becomes 0 with its sign kept. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Rules, JsonReading,
    ::testing::Values(
        // top-level values of every kind, white space around them
        Case{"bare_number", "5", "u:5"}, Case{"zero", "0", "u:0"}, Case{"negative_zero_is_a_float", "-0", "d:-0"},
        Case{"negative_zero_in_array", "[1,-0]", "[u:1,d:-0]"}, Case{"negative_zero_fraction", "-0.0", "d:-0"},
        Case{"literals", " [true,false,null] ", "[true,false,null]"}, Case{"string", "\"ok\"", "\"ok\""},
        Case{"crlf_after_value", "{\"a\":1}\r\n", "{\"a\"=u:1}"}, Case{"leading_white_space", "\t\n 7", "u:7"},
        // integer ranges
        Case{"uint64_max", "18446744073709551615", "u:18446744073709551615"},
        Case{"beyond_uint64_is_double", "18446744073709551616", "d:1.8446744073709552e+19"},
        Case{"int64_min", "-9223372036854775808", "i:-9223372036854775808"},
        Case{"below_int64_is_double", "-9223372036854775809", "d:-9.2233720368547758e+18"},
        Case{"small_negative", "-5", "i:-5"}, Case{"fraction", "1.0", "d:1"},
        Case{"full_precision", "0.1", "d:0.10000000000000001"},
        // number range and grammar
        Case{"too_large_refused", "1e400", "<not json>"}, Case{"rounds_to_infinity_refused", "2e308", "<not json>"},
        Case{"long_integer_beyond_double_refused", std::string(400, '9'), "<not json>"},
        Case{"underflow_is_zero", "1e-400", "d:0"}, Case{"zero_with_huge_exponent", "0e400", "d:0"},
        Case{"negative_zero_with_huge_exponent", "[-0.00E+999, \"0e400\"]", "[d:-0,\"0e400\"]"},
        Case{"long_fraction_underflows", "0." + std::string(350, '0') + "1", "d:0"},
        Case{"zero_with_exponent", "[0e40,0e-40,-0.0e5]", "[d:0,d:0,d:-0]"},
        Case{"integer_beyond_uint64_rounds_correctly", "184467440737095516156", "d:1.8446744073709552e+20"},
        Case{"below_smallest_subnormal", "[1e-324,-1e-400,1e-99999999999999999999]", "[d:0,d:-0,d:0]"},
        Case{"smallest_subnormal", "5e-324", "d:4.9406564584124654e-324"},
        Case{"largest_double_as_integer",
             "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540"
             "45"
             "89535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339"
             "42304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368",
             "d:1.7976931348623157e+308"},
        Case{"long_integer_part_with_negative_exponent", "1" + std::string(400, '0') + "e-300", "d:1e+100"},
        Case{"huge_exponent_refused", "1e99999999999999999999", "<not json>"}, Case{"leading_zero", "01", "<not json>"},
        Case{"plus_sign", "+1", "<not json>"}, Case{"missing_fraction_digits", "1.", "<not json>"},
        Case{"missing_exponent_digits", "1e", "<not json>"}, Case{"nan", "NaN", "<not json>"},
        Case{"infinity", "-Infinity", "<not json>"},
        // exactly one document
        Case{"empty", "", "<not json>"}, Case{"only_spaces", "   ", "<not json>"},
        Case{"two_values", "5 6", "<not json>"}, Case{"trailing_junk", "123abc", "<not json>"},
        Case{"trailing_comma_after_object", "{\"a\":1},", "<not json>"},
        Case{"nul_then_junk", std::string("5\0x", 3), "<not json>"},
        Case{"nul_after_value", std::string("5\0", 2), "<not json>"},
        Case{"byte_order_mark",
             "\xEF\xBB\xBF"
             "1",
             "<not json>"},
        Case{"form_feed_is_not_space", "1\f", "<not json>"}, Case{"trailing_comma_in_array", "[1,]", "<not json>"},
        Case{"single_quotes", "'a'", "<not json>"}, Case{"comment", "1 // c", "<not json>"},
        // strings
        Case{"escapes", R"("\"\\\/\b\f\n\r\t")", "\"\"\\/\b\f\n\r\t\""},
        Case{"surrogate_pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        Case{"lone_low_surrogate", R"("\udc00")", "<not json>"},
        Case{"lone_high_surrogate", R"("\ud800")", "<not json>"},
        Case{"high_then_letter", R"("\ud800a")", "<not json>"},
        Case{"lone_surrogate_as_key", R"({"\udc00":1})", "<not json>"},
        Case{"raw_control_character", "\"a\tb\"", "<not json>"},
        Case{"raw_nul_in_string", std::string("\"a\0b\"", 5), "<not json>"},
        Case{"unknown_escape", R"("\x")", "<not json>"}, Case{"invalid_utf8", "\"\xFF\"", "<not json>"},
        Case{"encoded_surrogate_bytes", "\"\xED\xA0\x80\"", "<not json>"},
        Case{"overlong_encoding", "\"\xC0\xAF\"", "<not json>"}, Case{"raw_utf8", "\"h\xC3\xA9\"", "\"h\xC3\xA9\""},
        Case{"raw_utf8_around_escapes", "\"\xC3\xA9\\u00e9\xC3\xA9\"", "\"\xC3\xA9\xC3\xA9\xC3\xA9\""},
        Case{"truncated_utf8_before_escape", "\"\xC3\\u00e9\"", "<not json>"},
        Case{"escaped_nul", R"("a\u0000b")", std::string("\"a\0b\"", 5)},
        // objects keep the first position of a repeated member with the last value
        Case{"repeated_member", R"({"a":1,"b":2,"a":3})", "{\"a\"=u:3,\"b\"=u:2}"},
        // nesting budget
        Case{"depth_127", nested_arrays(127), nested_render(127)},
        Case{"depth_128_refused", nested_arrays(128), "<not json>"},
        Case{"depth_128_objects_refused", std::string(127, '[') + "{}" + std::string(127, ']'), "<not json>"},
        Case{"depth_127_ending_in_object", std::string(126, '[') + "{}" + std::string(126, ']'),
             std::string(126, '[') + "{}" + std::string(126, ']')}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// "[1]" needs one append, which Failing refuses, so read_json refuses the document; "{}" has no
// members and calls neither append nor set_member, so it still succeeds with the same builder.
TEST(JsonReading, BuilderFailureRefusesTheDocument) {
    struct Failing : TreeBuilder {
        bool append(Value&, Value) { return false; }
    } builder;
    EXPECT_FALSE(read_json("[1]", builder));
    EXPECT_TRUE(read_json("{}", builder));
}

}  // namespace
}  // namespace kelvane

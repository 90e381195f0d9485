#pragma once
// Reads one JSON document and builds its value through a caller-supplied builder, the way a protocol reader hands
// replies to the caller's constructors. The reading rules live here, apart from any object model, so that they can be
// tested without an interpreter.
//
// Builder requirements (Value is a move-only owning handle; an empty Value means the builder failed):
//   Value null_value();  Value bool_value(bool);  Value int_value(std::int64_t);  Value uint_value(std::uint64_t);
//   Value double_value(double);  Value string_value(std::string_view utf8);  Value key_value(std::string_view utf8);
//   Value new_array();   bool append(Value& array, Value element);
//   Value new_object();  bool set_member(Value& object, Value key, Value value);
//   explicit operator bool() on Value.
// A builder whose string_value and key_value refuse text that is not UTF-8 (encoded surrogates included) may declare
//   static constexpr bool validates_utf8 = true;
// and the reader then leaves that check to it instead of doing it twice.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace kelvane {

// Containers may nest this deep; the next one makes the document invalid.
inline constexpr std::size_t json_max_depth = 127;

namespace json_detail {

template <class Builder>
inline constexpr bool builder_validates_utf8 = requires { requires Builder::validates_utf8; };

// True when the UTF-8 text holds an encoded surrogate (U+D800..U+DFFF), which the reader lets through for a lone
// "\udc00" escape although it is no character.
inline bool has_encoded_surrogate(std::string_view text) noexcept {
    for (std::size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
        if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
    }
    return false;
}

inline bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Rewrites, in a copy of a document, the exponent digits of every number whose significand is zero to "0", so that
// "0e400" reads as the zero it is instead of failing the reader's range check. Returns false when nothing changed.
bool neutralise_zero_exponents(std::string& document);

template <class Builder>
class Handler {
public:
    using Value = typename Builder::Value;

    Handler(Builder& builder, const rapidjson::MemoryStream& stream) : builder_(builder), stream_(stream) {}

    bool Null() { return emit(builder_.null_value()); }
    bool Bool(bool value) { return emit(builder_.bool_value(value)); }
    bool Int(int value) {
        // The reader reports "-0" as the integer 0: the minus sign just before the number's end tells them apart.
        if (value == 0 && negative_zero()) return emit(builder_.double_value(-0.0));
        return emit(builder_.int_value(value));
    }
    bool Uint(unsigned value) { return emit(builder_.uint_value(value)); }
    bool Int64(std::int64_t value) {
        if (value == 0 && negative_zero()) return emit(builder_.double_value(-0.0));
        return emit(builder_.int_value(value));
    }
    bool Uint64(std::uint64_t value) { return emit(builder_.uint_value(value)); }
    bool Double(double value) {
        if (!std::isfinite(value)) return false;  // a number too large for a double is no number
        return emit(builder_.double_value(value));
    }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view view(text, length);
        if (!builder_validates_utf8<Builder> && has_encoded_surrogate(view)) return false;
        return emit(builder_.string_value(view));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view view(text, length);
        if (!builder_validates_utf8<Builder> && has_encoded_surrogate(view)) return false;
        Value key = builder_.key_value(view);
        if (!key) return false;
        open_.back().key = std::move(key);
        return true;
    }
    bool StartObject() { return open(builder_.new_object(), true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(builder_.new_array(), false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Value take_root() { return std::move(root_); }

private:
    struct Open {
        Value container;
        Value key;  // objects: the member whose value comes next
        bool object;
    };

    bool negative_zero() const {
        const std::size_t end = stream_.Tell();
        return end >= 2 && stream_.begin_[end - 2] == '-';
    }

    bool open(Value container, bool object) {
        if (open_.size() >= json_max_depth || !container) return false;
        open_.push_back(Open{std::move(container), Value{}, object});
        return true;
    }

    bool close() {
        Value done = std::move(open_.back().container);
        open_.pop_back();
        return emit(std::move(done));
    }

    bool emit(Value value) {
        if (!value) return false;
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Open& top = open_.back();
        if (top.object) return builder_.set_member(top.container, std::move(top.key), std::move(value));
        return builder_.append(top.container, std::move(value));
    }

    Builder& builder_;
    const rapidjson::MemoryStream& stream_;
    std::vector<Open> open_;
    Value root_;
};

template <class Builder>
typename Builder::Value parse_once(std::string_view text, Builder& builder, rapidjson::ParseErrorCode& error) {
    constexpr unsigned flags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseFullPrecisionFlag |
                               (builder_validates_utf8<Builder> ? 0u : unsigned{rapidjson::kParseValidateEncodingFlag});
    rapidjson::MemoryStream stream(text.data(), text.size());
    Handler<Builder> handler(builder, stream);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
    error = result.Code();
    if (result.IsError()) return {};
    // The reader stops after the value; only white space may follow. This also catches a NUL followed by more bytes,
    // which the reader itself would take as the end of the input.
    for (std::size_t i = stream.Tell(); i < text.size(); ++i) {
        if (!is_json_space(text[i])) return {};
    }
    return handler.take_root();
}

}  // namespace json_detail

// The value of `text` when it is exactly one JSON document (white space around it allowed), else an empty Value.
template <class Builder>
typename Builder::Value read_json(std::string_view text, Builder& builder) {
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    typename Builder::Value value = json_detail::parse_once(text, builder, error);
    if (value || error != rapidjson::kParseErrorNumberTooBig) return value;
    std::string patched(text);
    if (!json_detail::neutralise_zero_exponents(patched)) return value;
    return json_detail::parse_once(std::string_view(patched), builder, error);
}

}  // namespace kelvane

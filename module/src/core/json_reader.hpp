#pragma once
// Reads one JSON document (RFC 8259) and builds its value through a caller-supplied builder, the way a protocol reader
// hands replies to the caller's constructors. The reading rules live here, apart from any object model, so that they
// can be tested without an interpreter.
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

#include "core/json_tokens.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane {

// Containers may nest this deep; the next one makes the document invalid.
inline constexpr std::size_t json_max_depth = 127;

namespace json_detail {

template <class Builder>
inline constexpr bool builder_validates_utf8 = requires {
    requires Builder::validates_utf8;
};

// Recursive descent over the document; the depth is bounded by json_max_depth, so is the recursion.
template <class Builder>
class Reader {
public:
    using Value = typename Builder::Value;

    Reader(std::string_view text, Builder& builder)
        : p_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

    Value document() {
        p_ = skip_space(p_, end_);
        Value root = value(0);
        if (!root) return {};
        // Only white space may follow the value.
        if (skip_space(p_, end_) != end_) return {};
        return root;
    }

private:
    Value value(std::size_t depth) {
        if (p_ == end_) return {};
        switch (*p_) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': {
            std::string_view text;
            if (!string(text)) return {};
            return builder_.string_value(text);
        }
        case 't': return literal("true") ? builder_.bool_value(true) : Value{};
        case 'f': return literal("false") ? builder_.bool_value(false) : Value{};
        case 'n': return literal("null") ? builder_.null_value() : Value{};
        default: return number();
        }
    }

    Value array(std::size_t depth) {
        if (depth >= json_max_depth) return {};
        ++p_;
        Value array = builder_.new_array();
        if (!array) return {};
        p_ = skip_space(p_, end_);
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return array;
        }
        for (;;) {
            p_ = skip_space(p_, end_);
            Value element = value(depth + 1);
            if (!element || !builder_.append(array, std::move(element))) return {};
            p_ = skip_space(p_, end_);
            if (p_ == end_) return {};
            const char c = *p_++;
            if (c == ']') return array;
            if (c != ',') return {};
        }
    }

    Value object(std::size_t depth) {
        if (depth >= json_max_depth) return {};
        ++p_;
        Value object = builder_.new_object();
        if (!object) return {};
        p_ = skip_space(p_, end_);
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return object;
        }
        for (;;) {
            p_ = skip_space(p_, end_);
            if (p_ == end_ || *p_ != '"') return {};
            std::string_view name;
            if (!string(name)) return {};
            Value key = builder_.key_value(name);
            if (!key) return {};
            p_ = skip_space(p_, end_);
            if (p_ == end_ || *p_ != ':') return {};
            p_ = skip_space(p_ + 1, end_);
            Value member = value(depth + 1);
            if (!member || !builder_.set_member(object, std::move(key), std::move(member))) return {};
            p_ = skip_space(p_, end_);
            if (p_ == end_) return {};
            const char c = *p_++;
            if (c == '}') return object;
            if (c != ',') return {};
        }
    }

    bool string(std::string_view& text) {
        p_ = read_string(p_ + 1, end_, !builder_validates_utf8<Builder>, scratch_, text);
        return p_ != nullptr;
    }

    template <std::size_t N>
    bool literal(const char (&word)[N]) {
        constexpr std::size_t size = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) return false;
        p_ += size;
        return true;
    }

    Value number() {
        Number number;
        p_ = read_number(p_, end_, number);
        if (p_ == nullptr) return {};
        switch (number.kind) {
        case Number::Kind::int64: return builder_.int_value(number.int64);
        case Number::Kind::uint64: return builder_.uint_value(number.uint64);
        case Number::Kind::float64: return builder_.double_value(number.float64);
        case Number::Kind::invalid: break;
        }
        return {};
    }

    const char* p_;
    const char* const end_;
    Builder& builder_;
    std::string scratch_;  // decoded text of the current string when it holds escapes
};

}  // namespace json_detail

// The value of `text` when it is exactly one JSON document (white space around it allowed), else an empty Value.
template <class Builder>
typename Builder::Value read_json(std::string_view text, Builder& builder) {
    return json_detail::Reader<Builder>(text, builder).document();
}

}  // namespace kelvane

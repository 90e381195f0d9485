// The JSON reader on reply bodies. The builder here checks what the reader hands it:
// - every string and member name is valid UTF-8 (by a check of its own, not the reader's);
// - no container nests deeper than the bound;
// - a builder that checks UTF-8 itself gets the same document as one that leaves the check to the reader;
// - a builder that fails at any one call fails the whole document.
// A number at the start of the input must also convert exactly as the C library converts the same token.

#include "core/json_reader.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace {

using kelvane::json_max_depth;

// Well-formed UTF-8 by the table of byte ranges in the Unicode standard (no overlong forms, no surrogates, nothing
// above U+10FFFF), written apart from the module's own check so that each checks the other.
bool well_formed_utf8(std::string_view text) noexcept {
    struct Range {
        unsigned char lo, hi;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        const unsigned char b = *p++;
        if (b <= 0x7F) continue;
        Range second{0x80, 0xBF};
        int continuations;
        if (b >= 0xC2 && b <= 0xDF) {
            continuations = 1;
        } else if (b == 0xE0) {
            continuations = 2, second = {0xA0, 0xBF};
        } else if (b == 0xED) {
            continuations = 2, second = {0x80, 0x9F};
        } else if (b >= 0xE1 && b <= 0xEF) {
            continuations = 2;
        } else if (b == 0xF0) {
            continuations = 3, second = {0x90, 0xBF};
        } else if (b == 0xF4) {
            continuations = 3, second = {0x80, 0x8F};
        } else if (b >= 0xF1 && b <= 0xF3) {
            continuations = 3;
        } else {
            return false;
        }
        if (end - p < continuations) return false;
        if (*p < second.lo || *p > second.hi) return false;
        for (int i = 1; i < continuations; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += continuations;
    }
    return true;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept { return (h ^ v) * 0x100000001B3ULL + (h >> 29); }

// A value as the checks need it: how deep its containers nest and a hash of its content, so that two readings of one
// document can be compared without building it twice.
struct Value {
    int depth = -1;  // -1: empty (the builder failed); 0 for a scalar
    std::uint64_t hash = 0;
    explicit operator bool() const noexcept { return depth >= 0; }
};

template <bool ChecksUtf8Itself>
struct CheckingBuilder {
    using Value = ::Value;
    static constexpr bool validates_utf8 = ChecksUtf8Itself;

    long calls = 0;
    long fail_at = 0;  // the call that fails on purpose; 0 for none

    bool fails() noexcept { return ++calls == fail_at; }
    Value scalar(std::uint64_t kind, std::uint64_t bits) noexcept {
        if (fails()) return {};
        return {0, mix(kind, bits)};
    }
    Value text(std::uint64_t kind, std::string_view utf8) noexcept {
        if constexpr (ChecksUtf8Itself) {
            if (!well_formed_utf8(utf8)) return {};
        } else {
            FUZZ_CHECK(well_formed_utf8(utf8));
        }
        return scalar(kind, std::hash<std::string_view>{}(utf8));
    }
    Value container(std::uint64_t kind) noexcept {
        if (fails()) return {};
        return {1, kind};
    }
    bool add(Value& container, std::uint64_t key, const Value& element) noexcept {
        FUZZ_CHECK(container && element);
        if (fails()) return false;
        container.depth = std::max(container.depth, element.depth + 1);
        FUZZ_CHECK(container.depth <= static_cast<int>(json_max_depth));
        container.hash = mix(mix(container.hash, key), element.hash);
        return true;
    }

    Value null_value() noexcept { return scalar(1, 0); }
    Value bool_value(bool value) noexcept { return scalar(2, value); }
    Value int_value(std::int64_t value) noexcept { return scalar(3, static_cast<std::uint64_t>(value)); }
    Value uint_value(std::uint64_t value) noexcept { return scalar(4, value); }
    Value double_value(double value) noexcept {
        FUZZ_CHECK(std::isfinite(value));
        return scalar(5, std::bit_cast<std::uint64_t>(value));
    }
    Value string_value(std::string_view utf8) noexcept { return text(6, utf8); }
    Value key_value(std::string_view utf8) noexcept { return text(7, utf8); }
    Value new_array() noexcept { return container(8); }
    Value new_object() noexcept { return container(9); }
    bool append(Value& array, Value element) noexcept { return add(array, 0, element); }
    bool set_member(Value& object, Value key, Value value) noexcept {
        FUZZ_CHECK(key && key.depth == 0);
        return add(object, key.hash, value);
    }
};

// The reader's number conversion against the C library's on the token that the reader accepted.
void check_number(std::string_view input) {
    if (input.empty() || (input[0] != '-' && (input[0] < '0' || input[0] > '9'))) return;
    kelvane::json_detail::Number number;
    const char* const end = kelvane::json_detail::read_number(input.data(), input.data() + input.size(), number);
    if (end == nullptr) return;
    const std::string token(input.data(), end);
    char* stop = nullptr;
    errno = 0;
    switch (number.kind) {
    case kelvane::json_detail::Number::Kind::int64:
        FUZZ_CHECK(std::strtoll(token.c_str(), &stop, 10) == number.int64 && errno == 0);
        break;
    case kelvane::json_detail::Number::Kind::uint64:
        FUZZ_CHECK(token[0] != '-');
        FUZZ_CHECK(std::strtoull(token.c_str(), &stop, 10) == number.uint64 && errno == 0);
        break;
    case kelvane::json_detail::Number::Kind::float64: {
        const double expected = std::strtod(token.c_str(), &stop);
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(number.float64));
        break;
    }
    case kelvane::json_detail::Number::Kind::invalid: FUZZ_CHECK(false);
    }
    FUZZ_CHECK(stop == token.c_str() + token.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    CheckingBuilder<false> leaves_utf8_to_reader;
    const Value document = kelvane::read_json(text, leaves_utf8_to_reader);
    CheckingBuilder<true> checks_utf8_itself;
    const Value same = kelvane::read_json(text, checks_utf8_itself);
    FUZZ_CHECK(static_cast<bool>(document) == static_cast<bool>(same));
    if (document) FUZZ_CHECK(document.depth == same.depth && document.hash == same.hash);

    // Fail one builder call, chosen by the input; the document must fail with it.
    if (leaves_utf8_to_reader.calls > 0) {
        CheckingBuilder<false> failing;
        failing.fail_at = 1 + static_cast<long>(std::hash<std::string_view>{}(text) %
                                                static_cast<std::size_t>(leaves_utf8_to_reader.calls));
        FUZZ_CHECK(!kelvane::read_json(text, failing));
        FUZZ_CHECK(failing.calls == failing.fail_at);
    }

    check_number(text);
    return 0;
}

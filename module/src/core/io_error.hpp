#pragma once
// A platform I/O failure as the engine sees it: an operating-system code, or a kind with an optional text.

#include <optional>
#include <string>

namespace kelvane {

enum class IoErrorKind {
    Other,
    TimedOut,
    InvalidData,
    UnexpectedEof,
    WriteZero,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::optional<int> os_code;  // set when the operating system reported the failure
    std::string text;            // set when the failure was made with its own message

    static IoError from_os(int code) { return IoError{IoErrorKind::Other, code, {}}; }
    static IoError with_text(IoErrorKind kind, std::string text) {
        return IoError{kind, std::nullopt, std::move(text)};
    }
    static IoError bare(IoErrorKind kind) { return IoError{kind, std::nullopt, {}}; }
};

// The display text: "<system text> (os error N)", the error's own text, or the kind's description.
std::string io_error_display(const IoError& error);

// True when the error counts as a time-out of the operating system's socket layer.
bool io_error_is_timeout(const IoError& error) noexcept;

// Texts the engine builds its own I/O errors with.
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";
inline constexpr const char* kInvalidLengthText = "Invalid data length";
inline constexpr const char* kEarlyEofText = "early eof";
inline constexpr const char* kNoAddressText = "could not resolve to any address";
inline constexpr const char* kLineTooLongText = "Reply line too long";
inline constexpr const char* kLengthTooLargeText = "Declared data length too large for this platform";

}  // namespace kelvane

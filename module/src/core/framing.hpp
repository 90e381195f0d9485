#pragma once
// Packets of the data server, the authentication packet and the query packets: runs of blocks ending with an empty
// line, a block being the content's byte count in decimal, "\n", the content, "\n". Every packet is written here.
// Packets are measured first and then written straight into their destination, so a large value is copied once.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane {

// Separates the operations inside a pipeline body.
inline constexpr std::string_view pipeline_separator{"\0\1\0", 3};

// One operation of a pipeline: its request text and, for a set-like operation, its MessagePack value (may be empty).
struct PipelinePiece {
    std::string_view text;
    std::string_view value;
};

// A packet ready to be written: `size()` bytes, produced by `write_to`.
class PacketPlan {
public:
    // "auth", the password.
    static PacketPlan auth(std::string_view password);
    // "exec", the request text, the value when present.
    static PacketPlan single(std::string_view text, std::optional<std::string_view> value);
    // "exec", then one block with "$" and the pieces joined by the separator.
    static PacketPlan pipeline(std::span<const PipelinePiece> pieces);

    std::size_t size() const noexcept { return size_; }
    // Writes exactly size() bytes.
    void write_to(char* out) const;
    std::string to_string() const;

private:
    // The word's block, then the text's and the value's.
    static PacketPlan blocks(std::string_view word, std::string_view text, std::optional<std::string_view> value);

    std::string_view word_;
    std::string_view text_;
    std::optional<std::string_view> value_;
    std::span<const PipelinePiece> pieces_;
    bool is_pipeline_ = false;
    std::size_t body_size_ = 0;
    std::size_t size_ = 0;
};

// Why a pipeline body could not be split back into its pieces by the server, or nothing when it can.
std::optional<std::string> pipeline_framing_problem(std::span<const PipelinePiece> pieces);

}  // namespace kelvane

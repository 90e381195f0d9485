/*
 * Builds the data server's packets in two passes: a PacketPlan factory stores views of the parts
 * and computes the exact byte count, then write_to emits the same blocks in the same order through
 * a Cursor. Size and writes must stay in step, since the destination is sized from size(). The
 * plan holds views only, so the password, texts, values and pieces must outlive it. Pipeline
 * bodies are best checked with pipeline_framing_problem before planning.
 */
#include "core/framing.hpp"

#include <charconv>
#include <cstring>

namespace kelvane {

namespace {

constexpr std::string_view auth_word = "auth";
constexpr std::string_view exec_word = "exec";

// Zero still has one digit; for example 10 gives 2 and 9 gives 1.
std::size_t digit_count(std::size_t value) noexcept {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Length digits, "\n", content, "\n": a 4-byte word like "auth" takes 1 + 1 + 4 + 1 = 7 bytes.
std::size_t block_size(std::size_t content) noexcept { return digit_count(content) + 1 + content + 1; }

// The value and its "\n" count only when the value is non-empty, matching write_to.
std::size_t piece_size(const PipelinePiece& piece) noexcept {
    return piece.text.size() + (piece.value.empty() ? 0 : 1 + piece.value.size());
}

class Cursor {
public:
    explicit Cursor(char* at) noexcept : at_(at) {}
    void raw(std::string_view bytes) noexcept {
        if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    void byte(char c) noexcept { *at_++ = c; }
    void length_line(std::size_t length) noexcept {
        // Twenty bytes hold any 64-bit length in decimal.
        at_ = std::to_chars(at_, at_ + 20, length).ptr;
        *at_++ = '\n';
    }
    void block(std::string_view content) noexcept {
        length_line(content.size());
        raw(content);
        byte('\n');
    }

private:
    char* at_;
};

}  // namespace

PacketPlan PacketPlan::blocks(std::string_view word, std::string_view text, std::optional<std::string_view> value) {
    PacketPlan plan;
    plan.word_ = word;
    plan.text_ = text;
    plan.value_ = value;
    // The trailing 1 is the empty line ending the packet; auth with password "pw" gives 7 + 5 + 1
    // = 13.
    plan.size_ = block_size(word.size()) + block_size(text.size()) + (value ? block_size(value->size()) : 0) + 1;
    return plan;
}

PacketPlan PacketPlan::auth(std::string_view password) { return blocks(auth_word, password, std::nullopt); }

PacketPlan PacketPlan::single(std::string_view text, std::optional<std::string_view> value) {
    return blocks(exec_word, text, value);
}

PacketPlan PacketPlan::pipeline(std::span<const PipelinePiece> pieces) {
    PacketPlan plan;
    plan.word_ = exec_word;
    plan.is_pipeline_ = true;
    plan.pieces_ = pieces;
    std::size_t body = 1;  // "$"
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Separators go between pieces only: pieces "a" and "b" give 1 + 1 + (1 + 3) = 6.
        body += piece_size(pieces[i]) + (i == 0 ? 0 : pipeline_separator.size());
    }
    plan.body_size_ = body;
    plan.size_ = block_size(plan.word_.size()) + block_size(body) + 1;
    return plan;
}

void PacketPlan::write_to(char* out) const {
    Cursor cursor(out);
    cursor.block(word_);
    if (!is_pipeline_) {
        cursor.block(text_);
        if (value_) cursor.block(*value_);
    } else {
        // The body block is written piece by piece rather than through block(), so its length line
        // comes from body_size_.
        cursor.length_line(body_size_);
        cursor.byte('$');
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (i != 0) cursor.raw(pipeline_separator);
            cursor.raw(pieces_[i].text);
            if (!pieces_[i].value.empty()) {
                cursor.byte('\n');
                cursor.raw(pieces_[i].value);
            }
        }
        cursor.byte('\n');
    }
    cursor.byte('\n');
}

std::string PacketPlan::to_string() const {
    std::string out(size_, '\0');
    write_to(out.data());
    return out;
}

std::optional<std::string> pipeline_framing_problem(std::span<const PipelinePiece> pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PipelinePiece& piece = pieces[i];
        // Positions are counted from 1.
        const std::string position = "operation " + std::to_string(i + 1);
        // The server takes the first "\n" of a piece as the end of its request text.
        if (piece.text.find('\n') != std::string_view::npos) {
            return "the request text of pipeline " + position + " contains a line feed";
        }
        if (piece.text.find(pipeline_separator) != std::string_view::npos ||
            piece.value.find(pipeline_separator) != std::string_view::npos) {
            return "pipeline " + position + " contains the separator bytes 0x00 0x01 0x00";
        }
        // A piece ending in 0x00 0x01 would merge with the separator after it into an earlier false separator.
        const std::string_view tail = piece.value.empty() ? piece.text : piece.value;
        // The last piece is exempt because no separator follows it.
        if (i + 1 < pieces.size() && tail.ends_with(std::string_view("\0\1", 2))) {
            return "pipeline " + position + " ends with bytes that run into the separator";
        }
    }
    return std::nullopt;
}

}  // namespace kelvane

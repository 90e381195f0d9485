// The reply reader on what a data server (or anything posing as one) may send. The first input byte seeds the split
// points; the rest is the stream. The reader is fed the stream whole, byte by byte and in seeded pieces, and must end
// the same way each time: the same data or the same error, and the same bytes left for the next reply.

#include "feeding.hpp"

namespace {

using namespace kelvane;

struct Outcome {
    ReadStatus status;
    std::string data;
    ErrorKind kind{};
    std::string message;
    std::string left;  // bytes after the reply: what stays in the buffer and what was never delivered

    bool operator==(const Outcome&) const = default;
};

Outcome feed(std::string_view input, fuzz::Pieces pieces) {
    ReplyReader reader;
    ReadBuffer buffer;
    std::size_t at = 0;
    const ReadStatus status = fuzz::drive(reader, buffer, input, at, pieces);
    if (status == ReadStatus::Done) return {status, reader.take_data(), {}, {}, fuzz::left_over(buffer, input, at)};
    return {status, {}, reader.error().kind, reader.error().message, {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = fuzz::feed_every_way(data[0], [&](fuzz::Pieces pieces) { return feed(input, pieces); });
    if (whole.status == ReadStatus::Done) {
        // The data is a run of the stream, followed by 2 closing bytes and what is left over, the stream's tail.
        FUZZ_CHECK(input.find(whole.data) != std::string_view::npos);
        FUZZ_CHECK(input.ends_with(whole.left));
        FUZZ_CHECK(whole.left.size() + whole.data.size() + 2 <= input.size());
    } else {
        FUZZ_CHECK(!whole.message.empty());
    }
    return 0;
}

// The authentication reply reader on what a server may send. The first input byte seeds the split points; the rest is
// the stream. Fed whole, byte by byte and in seeded pieces, the reader must return the same status or the same error,
// and leave the same bytes for the first reply.

#include "feeding.hpp"

namespace {

using namespace kelvane;

struct Outcome {
    ReadStatus status;
    std::string text;  // the status on success, the error's display text on failure
    std::string left;

    bool operator==(const Outcome&) const = default;
};

Outcome feed(std::string_view input, fuzz::Pieces pieces) {
    AuthReplyReader reader;
    ReadBuffer buffer;
    std::size_t at = 0;
    const ReadStatus status = fuzz::drive(reader, buffer, input, at, pieces);
    if (status == ReadStatus::Done) return {status, reader.status(), fuzz::left_over(buffer, input, at)};
    return {status, io_error_display(reader.error()), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = fuzz::feed_every_way(data[0], [&](fuzz::Pieces pieces) { return feed(input, pieces); });
    if (whole.status == ReadStatus::Done) {
        // The status is a trimmed line of the stream; what is left over is its tail.
        FUZZ_CHECK(input.find(whole.text) != std::string_view::npos);
        FUZZ_CHECK(input.ends_with(whole.left));
    }
    return 0;
}

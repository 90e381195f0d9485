// The sync core's response-head parser on what a server may send before the body. A head that is refused leaves the
// status as it was; one that is accepted gives the number written on its first line.

#include "fuzz_check.hpp"
#include "sync_core/http_head.hpp"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    constexpr std::int32_t untouched = -7777;
    sync_common::HttpResponse response;
    response.status = untouched;
    if (!sync_common::parse_http_head(head, response)) {
        FUZZ_CHECK(response.status == untouched);
        return 0;
    }
    const std::string_view first_line = head.substr(0, head.find('\n'));
    FUZZ_CHECK(first_line.find(std::to_string(response.status < 0 ? -static_cast<std::int64_t>(response.status)
                                                                  : response.status)) != std::string_view::npos);
    return 0;
}

#pragma once

#include <cstdint>
#include <string>

namespace sync_common {

// The sync server's address as parsed from the --url text; read-only during a run.
struct HttpEndpoint {
    std::string host;  // exactly as the URL gives it
    std::int32_t port = 80;
    std::string base_path;  // empty, or from the first '/' after the host on; prefixed to every request path
};

struct HttpResponse {
    std::int32_t status = 0;  // 0: no response head was received and parsed
    std::string body;         // every byte after the head until the server closed
    bool too_large = false;   // the body passed the reader's bound and was not kept (status 0)
};

}  // namespace sync_common

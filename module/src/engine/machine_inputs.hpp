#pragma once
// What both drivers feed the request machine: its settings for one request of a client, and what a write or a
// reader's read came to.

#include "core/reply_reader.hpp"
#include "core/request_machine.hpp"
#include "engine/client_config.hpp"

#include <optional>
#include <string_view>

namespace kelvane {

// The machine's settings for one request of this client.
RequestSettings request_settings(const ClientConfig& config);

// Moves past the `n` bytes that the stream took of `rest`; a stream that takes none fails with "write zero".
std::optional<StepFailure> wrote(std::string_view& rest, std::size_t n);

// The machine's next action once the reader has finished or failed (`io`), or the socket failed under it.
RequestAction after_auth_read(RequestMachine& machine, const AuthReplyReader& reader, StepResult<ReadStatus> io);
// The same for the reply: a socket failure becomes the reader's kind of error.
RequestAction after_reply_read(RequestMachine& machine, ReplyReader& reader, StepResult<ReadStatus> io);

}  // namespace kelvane

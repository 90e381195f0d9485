#pragma once
// What a driver's write or read came to, as both drivers hand it to the request machine.

#include "core/reply_reader.hpp"
#include "core/request_machine.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvane {

// Moves past the `n` bytes that the stream took of `rest`; a stream that takes none fails with "write zero".
std::optional<StepFailure> wrote(std::string_view& rest, std::size_t n);

// The machine's next action once the reader has finished or failed (`io`), or the socket failed under it.
RequestAction after_auth_read(RequestMachine& machine, const AuthReplyReader& reader, StepResult<ReadStatus> io);
// The same for the reply: a socket failure becomes the reader's kind of error.
RequestAction after_reply_read(RequestMachine& machine, ReplyReader& reader, StepResult<ReadStatus> io);

}  // namespace kelvane

#pragma once
// How one network step of the engine failed: its time limit expired, or the stream reported an error.

#include "core/client_error.hpp"
#include "core/expected.hpp"
#include "core/io_error.hpp"

#include <string>

namespace kelvane {

struct StepFailure {
    bool timed_out = false;
    IoError io;
};

template <class T>
using StepResult = Expected<T, StepFailure>;

// The reply read fails either by its time limit or with the reader's own error.
struct ReplyFailure {
    bool timed_out = false;
    ClientError error;
};

using RequestResult = Expected<std::string, ClientError>;

}  // namespace kelvane

#pragma once
// The value behind a QueryResult: the current operation, the pipeline's pending operations and the building client's
// shared settings and runtime.

#include "binding/ref.hpp"
#include "client/client.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvane {

// One operation waiting in a pipeline, rendered when it was queued: all that its piece of the packet needs. Its command
// decided then whether it carries a value, and is not kept.
struct Operation {
    std::string text;   // its request text
    std::string value;  // MessagePack of the last key for set-like commands, otherwise empty
};

struct Query {
    std::string command;  // as the builder supplied it
    std::string table;
    std::vector<py::Ref> keys;  // the caller's own objects, rendered when the operation is rendered
    std::vector<std::string> path;
    std::vector<Operation> operations;
    Client client;  // the settings and the runtime of the client that built the query, shared with it
};

}  // namespace kelvane

#pragma once
// Packets of queries and the pipeline that queues operations for them.

#include "binding/ref.hpp"
#include "query/query.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// The query's packet, as QueryResult.tobytes() returns it; nullopt with the Python error set (ValueError for a part
// holding "&" or a pipeline that cannot be framed, the MessagePack encoder's errors). Needs an attached thread and the
// query borrowed.
std::optional<std::string> query_packet(const Query& query);

// The same packet as a new `bytes` object (null with the error set).
py::Ref query_packet_bytes(const Query& query);

// Queues the current operation (when its table is not empty) and makes (command, table, keys) the current one with an
// empty path. False with the error set, and the query unchanged, when the current operation cannot be rendered.
// Called with the query held exclusively.
bool push_operation(Query& query, std::string command, std::string table, std::vector<py::Ref> keys);

}  // namespace kelvane

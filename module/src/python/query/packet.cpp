#include "query/packet.hpp"

#include "codec/msgpack_encode.hpp"
#include "core/byte_buffer.hpp"
#include "core/framing.hpp"
#include "core/request_rules.hpp"
#include "query/request_text.hpp"

#include <cstring>
#include <utility>

namespace kelvane {
namespace {

// The current operation as it goes on the wire: its request text and, for a set-like command with at least one key,
// the MessagePack of the last key.
struct RenderedOperation {
    std::string text;
    ByteBuffer value;
    bool has_value = false;
};

bool render_current(const Query& query, RenderedOperation& out) {
    std::string ampersand_part;
    out.text = build_request_text(query, &ampersand_part);
    if (!check_no_ampersand(ampersand_part)) return false;
    if (is_set_like_command(lower_command(query.command)) && !query.keys.empty()) {
        out.has_value = true;
        return encode_msgpack(out.value, query.keys.back().get());
    }
    return true;
}

// Renders the query and hands its packet plan to `emit`; the plan refers to storage that lives only during the call.
template <class Emit>
auto with_packet(const Query& query, Emit&& emit) -> decltype(emit(std::declval<const PacketPlan&>())) {
    RenderedOperation current;
    if (!render_current(query, current)) return {};
    if (query.operations.empty()) {
        std::optional<std::string_view> value;
        if (current.has_value) value = current.value.view();
        return emit(PacketPlan::single(current.text, value));
    }
    std::vector<PipelinePiece> pieces;
    pieces.reserve(query.operations.size() + 1);
    for (const Operation& operation : query.operations) pieces.push_back({operation.text, operation.value});
    pieces.push_back({current.text, current.value.view()});
    if (const auto problem = pipeline_framing_problem(pieces)) {
        PyErr_Format(PyExc_ValueError, "cannot frame the pipeline: %s", problem->c_str());
        return {};
    }
    return emit(PacketPlan::pipeline(pieces));
}

}  // namespace

std::optional<std::string> query_packet(const Query& query) {
    return with_packet(query, [](const PacketPlan& plan) -> std::optional<std::string> { return plan.to_string(); });
}

py::Ref query_packet_bytes(const Query& query) {
    return with_packet(query, [](const PacketPlan& plan) -> py::Ref {
        py::Ref bytes = py::Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(plan.size())));
        if (bytes) plan.write_to(PyBytes_AsString(bytes.get()));
        return bytes;
    });
}

bool push_operation(Query& query, std::string command, std::string table, std::vector<py::Ref> keys) {
    if (!query.table.empty()) {
        RenderedOperation current;
        if (!render_current(query, current)) return false;
        Operation queued{std::move(current.text), std::string(current.value.view())};
        query.operations.push_back(std::move(queued));
    }
    query.command = std::move(command);
    query.table = std::move(table);
    // The old keys are released only after the query is whole again: a finalizer they run may look at it.
    std::vector<py::Ref> old_keys = std::exchange(query.keys, std::move(keys));
    query.path.clear();
    return true;
}

}  // namespace kelvane

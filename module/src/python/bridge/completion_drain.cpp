#include "bridge/completion_drain.hpp"

#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "binding/once.hpp"
#include "binding/ref.hpp"
#include "bridge/loop_queue.hpp"
#include "codec/decode_reply.hpp"
#include "codec/exceptions.hpp"

#include <vector>

namespace kelvane {
namespace {

py::Ref get_attribute_or_fault(PyObject* object, const char* name) {
    py::Ref attribute = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!attribute) internal_fault(std::string("missing attribute ") + name + " on an asyncio object");
    return attribute;
}

// Ctrl-C's KeyboardInterrupt (a signal handler may run in Python code that a future calls), or a SystemExit: what
// asyncio lets through a callback to stop the loop, rather than report and go on.
bool stops_the_loop() noexcept {
    return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit);
}

// Completes one future, but only one that is still pending, so that a future cancelled (or timed out) meanwhile does
// not make the loop log an InvalidStateError.
void complete(LoopQueue::Completion& completion) {
    PyObject* future = completion.future.get();
    py::Ref outcome;
    const char* setter = "set_result";
    if (completion.result) {
        outcome = decode_reply(completion.result.value());
    } else {
        outcome = py::Ref::steal(client_error_to_exception(std::move(completion.result).error()).make());
        setter = "set_exception";
    }
    completion.result = RequestResult{};
    if (!outcome) return;
    py::Ref done = py::Ref::steal(PyObject_CallMethod(future, "done", nullptr));
    const int is_done = done ? PyObject_IsTrue(done.get()) : -1;
    if (is_done != 0) return;
    py::Ref set = get_attribute_or_fault(future, setter);
    py::Ref ignored = py::Ref::steal(PyObject_CallFunctionObjArgs(set.get(), outcome.get(), nullptr));
}

// Runs on the event loop's thread and completes every queued request. One future's failure does not keep the others
// from completing; an exception that stops the loop is raised once they all are.
PyObject* drain_completions(PyObject*, PyObject* handle) noexcept {
    return py::object_entry([&]() -> py::Ref {
        if (!is_queue_handle(handle)) {
            py::set_not_instance_error(handle, "CompletionQueue");
            return {};
        }
        std::shared_ptr<LoopQueue> queue = queue_to_drain(handle);
        if (!queue) return py::Ref::borrow(Py_None);
        // Cleared before the queue is taken: a signal made after the take stays, for the completions it announces.
        if (queue->watched.load(std::memory_order_acquire)) queue->wakeup.clear();
        std::vector<LoopQueue::Completion> batch;
        {
            const auto lock = queue->lock();
            batch.swap(queue->pending);
            queue->drain_scheduled = false;
        }
        py::SavedError stop;
        for (auto& completion : batch) {
            complete(completion);
            if (PyErr_Occurred() == nullptr) continue;
            if (!stop && stops_the_loop()) {
                stop.save();
            } else {
                PyErr_Clear();
            }
        }
        if (stop) {
            stop.restore();
            return {};
        }
        return py::Ref::borrow(Py_None);
    });
}

PyMethodDef drain_completions_def = {"drain_completions", py::as_method(drain_completions), METH_O, nullptr};
py::OnceCell drain_completions_cell;

}  // namespace

PyObject* drain_completions_function() {
    return drain_completions_cell.get([] { return PyCFunction_New(&drain_completions_def, nullptr); });
}

}  // namespace kelvane

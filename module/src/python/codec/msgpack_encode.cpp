/*
 * Serializes a Python value to msgpack, appending to a caller's ByteBuffer. Encoder::run
 * alternates two steps. write emits a scalar, or a container's header with its counted length and
 * pushes a frame. next pulls the following child from the top frame and pops frames whose children
 * are all taken. Each header states the length before the children are read, so a list or dict
 * that changes size during the walk raises RuntimeError instead of producing a count that
 * disagrees with the contents. Exact built-in types are matched first, subclasses after.
 */
#include "codec/msgpack_encode.hpp"

#include "binding/ref.hpp"
#include "core/msgpack_writer.hpp"

#include <vector>

namespace kelvane {
namespace {

// Containers are walked with an explicit stack rather than by recursion, so that no nesting depth can exhaust the
// thread's stack; the interpreter's recursion limit still bounds the depth, as it would for Python code.
class Encoder {
public:
    explicit Encoder(ByteBuffer& out) : out_(out), writer_(out) {}

    bool run(PyObject* root) {
        // Read once per run. Only non-empty containers push frames, so [[[]]] uses two frames, and
        // empty containers never count against the limit.
        depth_limit_ = static_cast<std::size_t>(Py_GetRecursionLimit());
        PyObject* current = root;
        py::Ref held;  // keeps an item fetched from a mutable container alive while it is written
        for (;;) {
            if (!write(current)) return false;
            // The previous item has been fully written or, if it was a container, its frame now
            // holds its own reference, so this hold can be dropped.
            held = py::Ref();
            if (!next(current, held)) return false;
            if (current == nullptr) return true;
        }
    }

private:
    enum class Kind { list, tuple, dict };

    struct Frame {
        py::Ref container;
        Kind kind;
        Py_ssize_t count;     // announced in the header
        Py_ssize_t done = 0;  // elements, or entries, taken so far
        Py_ssize_t position = 0;
        py::Ref pending_value;  // dict: the value that follows the key just written
    };

    // Writes a scalar, or a container's header and pushes the container to be walked.
    bool write(PyObject* value) {
        PyTypeObject* type = Py_TYPE(value);
        if (value == Py_None) {
            writer_.nil();
            return true;
        }
        // bool cannot be subclassed, so this exact check catches every bool. It also runs before
        // PyLong_Check below, which a bool would pass.
        if (type == &PyBool_Type) {
            writer_.boolean(value == Py_True);
            return true;
        }
        if (type == &PyLong_Type) return write_int(value);
        if (type == &PyUnicode_Type) return write_str(value);
        if (type == &PyFloat_Type) return write_float(value);
        if (type == &PyList_Type) return open(value, Kind::list);
        if (type == &PyDict_Type) return open(value, Kind::dict);
        if (type == &PyTuple_Type) return open(value, Kind::tuple);
        if (type == &PyBytes_Type) return write_bytes(value);
        if (type == &PyByteArray_Type) return write_bytearray(value);
        // Subclasses, in the order that decides between them.
        if (PyLong_Check(value)) return write_int(value);
        if (PyFloat_Check(value)) return write_float(value);
        if (PyBytes_Check(value)) return write_bytes(value);
        if (PyByteArray_Check(value)) return write_bytearray(value);
        if (PyUnicode_Check(value)) return write_str(value);
        if (PyList_Check(value)) return open(value, Kind::list);
        if (PyTuple_Check(value)) return open(value, Kind::tuple);
        if (PyDict_Check(value)) return open(value, Kind::dict);
        PyErr_SetString(PyExc_TypeError, "Object is not msgpack serializable");
        return false;
    }

    bool write_int(PyObject* value) {
        int overflow = 0;
        // Tries signed 64-bit first, so -5 and 2**62 go out as signed. 2**63 overflows upward and
        // is retried as unsigned. 2**64 overflows both, and anything below -2**63 overflows
        // downward; both reach the OverflowError below.
        const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0) {
            // -1 is a valid value; only -1 with an error pending means the conversion failed.
            if (signed_value == -1 && PyErr_Occurred()) return false;
            writer_.signed_integer(signed_value);
            return true;
        }
        if (overflow > 0) {
            const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
            if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                writer_.unsigned_integer(unsigned_value);
                return true;
            }
            // Only the overflow error is replaced by the clearer message below; any other error is
            // returned as it was raised.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
            PyErr_Clear();
        }
        PyErr_SetString(PyExc_OverflowError, "Integer is too large for msgpack");
        return false;
    }

    bool write_float(PyObject* value) {
        const double number = PyFloat_AsDouble(value);
        if (number == -1.0 && PyErr_Occurred()) return false;
        writer_.float64(number);
        return true;
    }

    bool write_str(PyObject* value) {
        Py_ssize_t size = 0;
        // Fails with the interpreter's error for text that UTF-8 cannot encode, such as lone
        // surrogates. The returned buffer belongs to the str.
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);
        if (text == nullptr) return false;
        if (!fits(size, "str")) return false;
        writer_.str_header(static_cast<std::uint32_t>(size));
        out_.append(text, static_cast<std::size_t>(size));
        return true;
    }

    bool write_bytes(PyObject* value) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(value, &data, &size) != 0) return false;
        if (!fits(size, "bytes")) return false;
        writer_.bin_header(static_cast<std::uint32_t>(size));
        out_.append(data, static_cast<std::size_t>(size));
        return true;
    }

    bool write_bytearray(PyObject* value) {
        // Another thread may resize it: length and bytes are read in one step under its lock.
        py::CriticalSection lock(value);
        const Py_ssize_t size = PyByteArray_Size(value);
        if (!fits(size, "bytearray")) return false;
        writer_.bin_header(static_cast<std::uint32_t>(size));
        out_.append(PyByteArray_AsString(value), static_cast<std::size_t>(size));
        return true;
    }

    bool open(PyObject* container, Kind kind) {
        Py_ssize_t count = 0;
        const char* name = "list";
        switch (kind) {
        case Kind::list: count = PyList_Size(container); break;
        case Kind::tuple:
            count = PyTuple_Size(container);
            name = "tuple";
            break;
        case Kind::dict:
            count = PyDict_Size(container);
            name = "dict";
            break;
        }
        if (count < 0 || !fits(count, name)) return false;
        if (kind == Kind::dict) {
            writer_.map_header(static_cast<std::uint32_t>(count));
        } else {
            writer_.array_header(static_cast<std::uint32_t>(count));
        }
        // Nothing to walk, so returning here keeps empty containers off the frame stack.
        if (count == 0) return true;
        if (frames_.size() >= depth_limit_) {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while encoding msgpack");
            return false;
        }
        // The frame owns a reference, so the container stays alive even if a parent drops it
        // during the walk.
        frames_.push_back(Frame{py::Ref::borrow(container), kind, count, 0, 0, py::Ref()});
        return true;
    }

    // The next item to write, or null when every container is done.
    bool next(PyObject*& item, py::Ref& held) {
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            // A dict entry takes two turns. The key is returned, with done already advanced, and
            // the stored value is returned on the next call, before the next key.
            if (frame.pending_value) {
                held = std::move(frame.pending_value);
                item = held.get();
                return true;
            }
            if (frame.done == frame.count) {
                frames_.pop_back();
                continue;
            }
            PyObject* container = frame.container.get();
            switch (frame.kind) {
            case Kind::tuple:
                item = PyTuple_GetItem(container, frame.done);  // immutable, held by the frame
                break;
            case Kind::list: {
                py::CriticalSection lock(container);
                // The list is measured again under its lock, because elements may have been
                // removed since the header counted them.
                if (frame.done >= PyList_Size(container)) return changed("list");
                item = PyList_GetItem(container, frame.done);
                // With free threading, other threads run at the same time, so a strong reference
                // keeps the item alive after the lock is released.
                if constexpr (py::free_threaded) held = py::Ref::borrow(item);
                break;
            }
            case Kind::dict: {
                py::CriticalSection lock(container);
                PyObject* key = nullptr;
                PyObject* value = nullptr;
                // A size different from the header's count, or an iteration that ends early, means
                // the dict was changed.
                if (PyDict_Size(container) != frame.count || !PyDict_Next(container, &frame.position, &key, &value)) {
                    return changed("dict");
                }
                item = key;
                if constexpr (py::free_threaded) held = py::Ref::borrow(key);
                frame.pending_value = py::Ref::borrow(value);
                break;
            }
            }
            // done advances once per element, and once per dict entry at its key, so it reaches
            // count exactly when the container is finished.
            ++frame.done;
            return true;
        }
        item = nullptr;
        return true;
    }

    static bool changed(const char* name) {
        PyErr_Format(PyExc_RuntimeError, "%s changed size while it was encoded to msgpack", name);
        return false;
    }

    static bool fits(Py_ssize_t length, const char* name) {
        if (static_cast<std::uint64_t>(length) <= msgpack_max_length) return true;
        PyErr_Format(PyExc_OverflowError, "%s is too long for msgpack (more than 4294967295 items)", name);
        return false;
    }

    ByteBuffer& out_;
    MsgpackWriter writer_;
    std::vector<Frame> frames_;
    std::size_t depth_limit_ = 0;
};

}  // namespace

// Each call uses a fresh Encoder. On false the Python error is set, and out may already hold part
// of the encoding.
bool encode_msgpack(ByteBuffer& out, PyObject* value) { return Encoder(out).run(value); }

}  // namespace kelvane

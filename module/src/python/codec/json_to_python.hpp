#pragma once
// The builder through which the JSON reader makes Python objects.

#include "binding/ref.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvane {

class json_to_python {
public:
    using Value = py::Ref;
    // The interpreter's strict UTF-8 decoder refuses malformed text and encoded surrogates.
    static constexpr bool validates_utf8 = true;

    Value null_value() { return py::Ref::borrow(Py_None); }
    Value bool_value(bool value) { return py::Ref::borrow(value ? Py_True : Py_False); }
    Value int_value(std::int64_t value) { return py::Ref::steal(PyLong_FromLongLong(value)); }
    Value uint_value(std::uint64_t value) { return py::Ref::steal(PyLong_FromUnsignedLongLong(value)); }
    Value double_value(double value) { return py::Ref::steal(PyFloat_FromDouble(value)); }
    Value string_value(std::string_view text) {
        return py::Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
    }
    // Member names repeat across the objects of a document: one str per distinct short name saves decoding it and
    // hashing it again for every object.
    Value key_value(std::string_view text) {
        if (text.size() > max_cached_key_bytes) return string_value(text);
        if (auto found = keys_.find(text); found != keys_.end()) return found->second;
        Value key = string_value(text);
        if (key && keys_.size() < max_cached_keys) keys_.emplace(std::string(text), key);
        return key;
    }
    Value new_array() { return py::Ref::steal(PyList_New(0)); }
    bool append(Value& array, Value element) { return PyList_Append(array.get(), element.get()) == 0; }
    Value new_object() { return py::Ref::steal(PyDict_New()); }
    bool set_member(Value& object, Value key, Value value) {
        return PyDict_SetItem(object.get(), key.get(), value.get()) == 0;
    }

private:
    static constexpr std::size_t max_cached_key_bytes = 64;
    static constexpr std::size_t max_cached_keys = 4096;

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, py::Ref, TextHash, std::equal_to<>> keys_;
};

}  // namespace kelvane

/*
 * Renders the request text of a query's current operation: the lowered command, the table, the
 * text of the str keys and the path go into RequestFields for render_request_text. lower_command
 * keeps ascii_lower's result when it succeeds and otherwise asks the interpreter's str.lower().
 * check_no_ampersand turns the part that the renderer reports as holding "&" into a ValueError.
 */
#include "query/request_text.hpp"

#include "core/request_rules.hpp"

namespace kelvane {

std::string lower_command(std::string_view command) {
    std::string lower;
    if (ascii_lower(command, lower)) return lower;
    py::Ref text = py::Ref::steal(
        PyUnicode_DecodeUTF8(command.data(), static_cast<Py_ssize_t>(command.size()), nullptr));
    py::Ref lowered = text ? py::Ref::steal(PyObject_CallMethod(text.get(), "lower", nullptr)) : py::Ref();
    Py_ssize_t size = 0;
    // A failed decode or lower(), or a result that is not a str, leaves utf8 null.
    const char* utf8 = lowered && PyUnicode_Check(lowered.get()) ? PyUnicode_AsUTF8AndSize(lowered.get(), &size)
                                                                 : nullptr;
    if (utf8 == nullptr) {
        // Only an exhausted interpreter gets here; the ASCII letters are lowered all the same.
        PyErr_Clear();
        return lower;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::string build_request_text(const Query& query, std::string* ampersand_part) {
    const std::string command = lower_command(query.command);
    RequestFields fields;
    fields.lower_command = command;
    fields.table = query.table;
    fields.key_count = query.keys.size();
    // Only the first key_texts.size() keys can give text, and a key that is not a str keeps its
    // slot empty, while key_count still counts every key.
    for (std::size_t i = 0; i < fields.key_texts.size() && i < query.keys.size(); ++i) {
        PyObject* key = query.keys[i].get();
        if (!PyUnicode_Check(key)) continue;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (text == nullptr) {
            PyErr_Clear();  // a str with lone surrogates is no usable key
            continue;
        }
        fields.key_texts[i] = std::string_view(text, static_cast<std::size_t>(size));
    }
    fields.path = query.path;
    return render_request_text(fields, ampersand_part);
}

bool check_no_ampersand(const std::string& ampersand_part) {
    if (ampersand_part.empty()) return true;
    PyErr_Format(PyExc_ValueError, "the %s contains '&', which would add or replace fields of the request",
                 ampersand_part.c_str());
    return false;
}

}  // namespace kelvane

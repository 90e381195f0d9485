#pragma once
// A module object that carries a C++ value and a borrow state, and the type slots every such class shares.

#include "binding/attach.hpp"
#include "binding/borrow.hpp"
#include "binding/ref.hpp"

#include <new>
#include <string>
#include <utility>

namespace kelvane::py {

template <class Value>
struct Object {
    PyObject_HEAD BorrowState borrow;
    Value value;
};

template <class Value>
Object<Value>* as_object(PyObject* self) noexcept {
    return reinterpret_cast<Object<Value>*>(self);
}

// Allocates an instance of `type` and moves `value` in; on failure the value is released and the error is set.
template <class Value>
Ref new_object(PyTypeObject* type, Value&& value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return {};
    auto* object = as_object<std::remove_cvref_t<Value>>(self);
    new (&object->borrow) BorrowState();
    new (&object->value) std::remove_cvref_t<Value>(std::forward<Value>(value));
    return Ref::steal(self);
}

// tp_dealloc: releases the value, frees through the type's own tp_free, then drops the instance's reference to its
// heap type.
template <class Value>
void dealloc_object(PyObject* self) noexcept {
    Entered entered;
    PyTypeObject* type = Py_TYPE(self);
    auto* object = as_object<Value>(self);
    object->value.~Value();
    object->borrow.~BorrowState();
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);
}

// tp_new of classes that only the module itself instantiates.
PyObject* refuse_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace kelvane::py

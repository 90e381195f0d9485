#pragma once
// The Python class QueryResult.

#include "binding/object.hpp"
#include "query/query.hpp"

namespace kelvane {

using QueryObject = py::Object<Query>;

// The class object, built on first use; null with the error set when it cannot be built.
PyTypeObject* query_type();

// Wraps a finished query into a new QueryResult (the value is released when allocation fails).
py::Ref new_query_result_object(Query query);

}  // namespace kelvane

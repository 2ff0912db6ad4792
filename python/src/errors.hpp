#pragma once
// Refusals of the engine's queries raised as Python exceptions: each
// QueryError as the exception of its kind, with its text.
#include <expected>
#include <type_traits>
#include <utility>

#include "arguments.hpp"
#include "pelmor_network/queries/error.hpp"

namespace pelmor_py {

// The Python exception of a query's refusal, with its text; an Interrupted
// refusal leaves the Python error already set in place.
[[noreturn]] void raise_query(const pelmor_network::queries::QueryError& error);

// The value of an engine result, or its refusal raised (see
// pelmor_network::queries::query_error for the kinds of the engine's errors).
// Taken by reference: g++ 12 warns of a moved-from expected it cannot follow.
template <class T, class E>
T or_raise(std::expected<T, E>&& result) {
  if (!result) raise_query(pelmor_network::queries::query_error(std::move(result.error())));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace pelmor_py

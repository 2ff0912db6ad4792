#pragma once
// Refusals of the query methods raised as Python exceptions: argument
// refusals, unknown stop ids, unknown routers, feed import errors and
// trip-based and multi-criteria computations out of memory.
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "arguments.hpp"
#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_gtfs/error.hpp"

namespace pelmor_py {

// The Python exception of a query's refusal, with its text.
[[noreturn]] void raise_query(const pelmor_network::queries::QueryError& error);

// Taken by reference: g++ 12 warns of a moved-from expected it cannot follow.
template <class T>
T or_raise(pelmor_network::queries::QueryResult<T>&& result) {
  if (!result) raise_query(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// ValueError with the refusal's text.
[[noreturn]] void raise_argument(const ArgumentError& error);

template <class T>
T or_raise(std::expected<T, ArgumentError> result) {
  if (!result) raise_argument(result.error());
  return std::move(*result);
}
inline void or_raise(const std::expected<void, ArgumentError>& result) {
  if (!result) raise_argument(result.error());
}

// KeyError with the text of a stop id that names no single stop.
[[noreturn]] void raise_stop_id(const pelmor_network::StopIdError& error);

template <class T>
T or_raise(std::expected<T, pelmor_network::StopIdError> result) {
  if (!result) raise_stop_id(result.error());
  return std::move(*result);
}

// ValueError "router must be 'auto', 'raptor', or 'tbtr', not {}" for a name
// that callers have already compared with every known router.
[[noreturn]] void raise_invalid_router(std::string_view name);

// MemoryError with the text of a trip-based computation that could not be held.
[[noreturn]] void raise_tbtr(const pelmor_core::routers::tbtr::engine::TbtrError& error);
// MemoryError with the text of a multi-criteria computation that could not be held.
[[noreturn]] void raise_mc(const pelmor_core::routers::mc::products::McError& error);
template <class T>
T or_raise(std::expected<T, pelmor_core::routers::mc::products::McError> result) {
  if (!result) raise_mc(result.error());
  return std::move(*result);
}

template <class T>
T or_raise(std::expected<T, pelmor_core::routers::tbtr::engine::TbtrError> result) {
  if (!result) raise_tbtr(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// ValueError whose message is the whole cause chain of a feed import error.
[[noreturn]] void to_py_error(const pelmor_gtfs::Error& error);

}  // namespace pelmor_py

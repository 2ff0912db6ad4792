#pragma once
// The one error every query returns: which kind of refusal it is and its exact
// text, plus the conversions from the engine's own error types and the
// early-return helpers the query bodies use.
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/services.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"

namespace pelmor_network::queries {

// What a refusal is; the binding raises the matching Python exception
// (ValueError, KeyError, TypeError, MemoryError, NotImplementedError,
// OverflowError, RuntimeError).  Interrupted: the caller's own reporting
// asked the query to stop, and the caller's reason stands.
enum class ErrorKind : std::uint8_t { Value, Key, Type, Memory, NotImplemented, Overflow, Runtime, Interrupted };

struct QueryError {
  ErrorKind kind = ErrorKind::Value;
  std::string message;
  friend bool operator==(const QueryError&, const QueryError&) = default;
};

template <class T>
using QueryResult = std::expected<T, QueryError>;

inline std::unexpected<QueryError> refuse(ErrorKind kind, std::string message) {
  return std::unexpected(QueryError{kind, std::move(message)});
}
inline std::unexpected<QueryError> value_error(std::string message) {
  return refuse(ErrorKind::Value, std::move(message));
}

// The engine's errors as query errors: argument and date refusals and feed
// import errors (the whole cause chain) are ValueErrors, a stop id naming no
// single stop a KeyError, computations that could not be held MemoryErrors.
inline QueryError query_error(QueryError error) { return error; }
inline QueryError query_error(const ArgumentError& error) { return {ErrorKind::Value, error.message()}; }
inline QueryError query_error(const DateError& error) { return {ErrorKind::Value, error.message()}; }
inline QueryError query_error(const StopIdError& error) { return {ErrorKind::Key, error.message()}; }
inline QueryError query_error(const pelmor_core::routers::tbtr::engine::TbtrError& error) {
  return {ErrorKind::Memory, error.message()};
}
inline QueryError query_error(const pelmor_core::routers::mc::products::McError& error) {
  return {ErrorKind::Memory, error.message()};
}
inline QueryError query_error(const pelmor_gtfs::Error& error) {
  return {ErrorKind::Value, pelmor_gtfs::error_chain(error)};
}

// Any engine result as a query result.
template <class T, class E>
QueryResult<T> as_query(std::expected<T, E> result) {
  if (!result) return std::unexpected(query_error(std::move(result.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace pelmor_network::queries

#define PELMOR_QUERY_CONCAT_(a, b) a##b
#define PELMOR_QUERY_CONCAT(a, b) PELMOR_QUERY_CONCAT_(a, b)

// `PELMOR_TRY(auto x, expr);` binds the value of an expected `expr` to `x`,
// or returns its error (as a QueryError) from the enclosing query function.
#define PELMOR_TRY(lhs, expr) PELMOR_TRY_IMPL_(lhs, expr, PELMOR_QUERY_CONCAT(pelmor_try_, __LINE__))
#define PELMOR_TRY_IMPL_(lhs, expr, tmp)                                                            \
  auto tmp = (expr);                                                                                \
  if (!tmp) return std::unexpected(::pelmor_network::queries::query_error(std::move(tmp.error()))); \
  lhs = std::move(*tmp)

// `PELMOR_CHECK(expr);` returns the error of an expected<void, E> `expr`.
#define PELMOR_CHECK(expr) PELMOR_CHECK_IMPL_(expr, PELMOR_QUERY_CONCAT(pelmor_check_, __LINE__))
#define PELMOR_CHECK_IMPL_(expr, tmp) \
  if (auto tmp = (expr); !tmp) return std::unexpected(::pelmor_network::queries::query_error(std::move(tmp.error())))

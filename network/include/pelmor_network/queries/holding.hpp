#pragma once
// Results too large to hold: a failed allocation refused as a MemoryError that
// names what could not be held.
#include <new>
#include <string>
#include <type_traits>

#include "pelmor_network/queries/error.hpp"

namespace pelmor_network::queries {

template <class T>
struct QueryResultOf {
  using type = QueryResult<T>;
};
template <class T>
struct QueryResultOf<QueryResult<T>> {
  using type = QueryResult<T>;
};

// `make()` (a value or a query result) with a failed allocation refused as the
// MemoryError "{what()} cannot be held": `what` names the result by its
// dimensions and is built only then.
template <class What, class Make>
auto holding(What&& what, Make&& make) -> typename QueryResultOf<std::invoke_result_t<Make&>>::type {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return refuse(ErrorKind::Memory, std::string(what()) + " cannot be held");
  }
}

}  // namespace pelmor_network::queries

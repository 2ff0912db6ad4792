// Failed allocations refused as MemoryErrors that name what could not be held.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "pelmor_network/queries/holding.hpp"

namespace pelmor_network::queries {
namespace {

// Checks that holding returns the callable's value, or its error, unchanged. It calls the naming
// function only when the callable throws bad_alloc, and then returns a Memory error: that name
// followed by 'cannot be held'.
TEST(Holding, NamesWhatCouldNotBeHeldOnlyWhenAnAllocationFails) {
  int named = 0;
  const auto what = [&] {
    ++named;
    return std::string("travel times of 3 rows x 4 stops");
  };
  EXPECT_EQ(holding(what, [] { return 7; }), QueryResult<int>(7));
  EXPECT_EQ(holding(what, [] { return QueryResult<int>(value_error("no")); }),
            QueryResult<int>(value_error("no")));
  EXPECT_EQ(named, 0);
  const auto failed = holding(what, []() -> QueryResult<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (QueryError{ErrorKind::Memory, "travel times of 3 rows x 4 stops cannot be held"}));
  EXPECT_EQ(named, 1);
}

}  // namespace
}  // namespace pelmor_network::queries

// The interpreter boundary of a method: a failed allocation that no query
// named still says which call could not hold its working memory.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "args.hpp"
#include "embedded.hpp"
#include "py.hpp"

namespace {

using namespace pelmor_py;
using namespace pelmor_test::embedded;

class Boundary : public Embedded {};

// The error a boundary returned NULL with: its type and message; cleared.
Raised error_of(PyObject* result) {
  EXPECT_EQ(result, nullptr);
  return raised_by([] { raise(); });
}

TEST_F(Boundary, AFailedAllocationNamesTheCallWhoseArgumentsWereParsed) {
  const Raised named = error_of(boundary([&]() -> Ref {
    Args a("compute_tbtr_transfers", {"date"}, 0, nullptr, 0, nullptr);
    throw std::bad_alloc();
  }));
  EXPECT_EQ(named.type, PyExc_MemoryError);
  EXPECT_EQ(named.message, "the working memory of compute_tbtr_transfers() cannot be held");

  // The next call starts unnamed: a failure before its arguments are parsed
  // is the interpreter's plain MemoryError, not the previous call's.
  const Raised plain = error_of(boundary([&]() -> Ref { throw std::bad_alloc(); }));
  EXPECT_EQ(plain.type, PyExc_MemoryError);
  EXPECT_EQ(plain.message, "");
}

}  // namespace

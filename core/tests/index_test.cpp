// Index-typed vectors: addressing, index ranges and the flat layout.
#include "pelmor_core/index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The empty tag type gives ThingIdx its own index type, distinct from Idx types with other tags.
struct ThingTag {};
using ThingIdx = pelmor_core::Idx<ThingTag>;
using pelmor_core::IdxVector;

TEST(IdxVector, AddressesByIndexAndKeepsThePlainLayout) {
  IdxVector<ThingIdx, std::uint32_t> v;
  // end_index is the index the next push_back will fill; it is 0 for an empty vector.
  EXPECT_EQ(v.end_index(), ThingIdx(0));
  for (std::uint32_t x : {7u, 9u, 11u}) {
    const ThingIdx next = v.end_index();
    v.push_back(x);
    EXPECT_EQ(v[next], x);
  }
  v[ThingIdx(1)] = 10;
  EXPECT_EQ(std::vector<std::uint32_t>(v.begin(), v.end()), (std::vector<std::uint32_t>{7, 10, 11}));
  EXPECT_EQ(v.data()[2], 11u);
  EXPECT_EQ(v.span().size(), 3u);
  EXPECT_TRUE(v.contains(ThingIdx(2)));
  EXPECT_FALSE(v.contains(ThingIdx(3)));

  std::vector<ThingIdx> seen;
  for (const ThingIdx i : v.indices()) seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<ThingIdx>{ThingIdx(0), ThingIdx(1), ThingIdx(2)}));

  // Like std::vector, it is built from a count and a value. Equality compares elements in order,
  // here with a vector built from an initializer list.
  IdxVector<ThingIdx, bool> flags(2, false);
  flags[ThingIdx(1)] = true;
  EXPECT_FALSE(flags[ThingIdx(0)]);
  EXPECT_TRUE(flags[ThingIdx(1)]);
  EXPECT_EQ(flags, (IdxVector<ThingIdx, bool>{false, true}));
}

}  // namespace

// Flat parts of a street graph and the hierarchy and attribute installers.
#include <gtest/gtest.h>

#include "pelmor_core/streets/parts.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::graph;

// Every edge gets highway class 3, flag value 1 and zero in the other attribute columns, with no
// car input, and every coordinate gets an elevation of 7.5. The graph therefore carries both
// attribute and elevation parts through the round trip.
StreetNetwork small_multimodal() {
  const auto p = street_fixtures::random_grid(5, 4, 0.9, 0.001, 4);
  const std::size_t e = p.edges.size();
  // These are static and reassigned on each call, so they outlive this function and always hold
  // one entry per edge of the grid just built.
  static std::vector<std::uint8_t> hw, zero;
  static std::vector<std::uint16_t> flags;
  hw.assign(e, 3);
  zero.assign(e, 0);
  flags.assign(e, 1);
  const MultimodalInput m{hw, zero, zero, flags, zero, zero, zero, zero, std::nullopt};
  std::vector<float> elevations(p.lons.size(), 7.5f);
  return new_multimodal(p.payload(&m, std::span<const float>(elevations)))
      .value();
}

TEST(StreetParts, RoundTripReproducesTheGraph) {
  const StreetNetwork g = small_multimodal();
  (void)g.is_symmetric();
  const StreetNetworkParts p = to_parts(g);
  EXPECT_EQ(p.vertex_count, g.vertex_count());
  // Each index box is stored as four numbers in the flat parts.
  EXPECT_EQ(p.index_boxes.size(), 4 * g.arrays.index_boxes.size());
  // The graph is rebuilt and then taken apart again. Comparing the two part sets checks that
  // from_parts keeps everything to_parts wrote.
  StreetNetwork h = from_parts(p).value();
  const StreetNetworkParts q = to_parts(h);
  EXPECT_EQ(q.adjacency_offsets, p.adjacency_offsets);
  EXPECT_EQ(q.slot_lengths, p.slot_lengths);
  EXPECT_EQ(q.coordinate_measures, p.coordinate_measures);
  EXPECT_EQ(q.index_boxes, p.index_boxes);
  EXPECT_EQ(q.index_level_starts, p.index_level_starts);
  EXPECT_EQ(q.links, p.links);
  EXPECT_EQ(q.attributes, p.attributes);
  EXPECT_EQ(q.coordinate_elevations, p.coordinate_elevations);
  EXPECT_EQ(h.stop_links.vertex_links, g.stop_links.vertex_links);
  // No hierarchy was installed on g, and none appears after the round trip.
  EXPECT_FALSE(h.hierarchy);
  EXPECT_TRUE(h.is_symmetric());
}

TEST(StreetParts, ShapeChecksOfPartsAndInstallers) {
  const StreetNetwork g = small_multimodal();
  StreetNetworkParts car_only = to_parts(g);
  // Car attributes without street attributes are a shape error.
  car_only.attributes.reset();
  car_only.car_attributes = CarAttributes{};
  EXPECT_EQ(from_parts(std::move(car_only)).error().kind, StreetErrorKind::AttributeShape);
  StreetNetworkParts bad_elevation = to_parts(g);
  // A non-finite elevation also fails the shape check.
  bad_elevation.coordinate_elevations->back() = -INFINITY;
  EXPECT_EQ(from_parts(std::move(bad_elevation)).error().kind, StreetErrorKind::AttributeShape);

  StreetNetwork h = from_parts(to_parts(g)).value();
  StreetAttributes a = *h.attributes;
  // Class 27 is rejected and class 26 is accepted. The failed install leaves the earlier value 3
  // in place rather than a half-written table.
  a.edge_highway[0] = 27;
  EXPECT_EQ(install_street_attributes(h, a).error().kind, StreetErrorKind::AttributeShape);
  EXPECT_EQ(h.attributes->edge_highway[0], 3);
  a.edge_highway[0] = 26;
  EXPECT_TRUE(install_street_attributes(h, a));
  EXPECT_EQ(h.attributes->edge_highway[0], 26);
}

TEST(StreetParts, SecondHierarchyInstallReplacesTheFirst) {
  StreetNetwork g = small_multimodal();
  auto build = [&] {
    return pelmor_core::ch::ContractionHierarchy::build(g.vertex_count(), g.arrays.adjacency_offsets.span(),
                                                        g.arrays.slot_targets.span(), g.arrays.slot_lengths.span());
  };
  install_hierarchy_from(g, build());
  auto second = build();
  // The changed fingerprint tells the two hierarchies apart, so reading 42 afterwards shows that
  // the second install replaced the first.
  second.fingerprint = 42;
  install_hierarchy_from(g, std::move(second));
  ASSERT_TRUE(g.hierarchy && g.stop_links.buckets);
  EXPECT_EQ(g.hierarchy->fingerprint, 42u);
  // After an install, the buckets carry an unbounded cutoff.
  EXPECT_EQ(g.stop_links.buckets->cutoff, INFINITY);
  // Every end vertex of a stored link has itself in its bucket at 0 m.
  for (const StoredLink& l : g.stop_links.links) {
    const auto b = g.stop_links.buckets->by_vertex(l.from);
    EXPECT_TRUE(std::find(b.begin(), b.end(), std::pair<std::uint32_t, double>{l.from, 0.0}) != b.end());
  }
}

}  // namespace

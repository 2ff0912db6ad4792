// The stops' links to the multimodal graph: one pair per distinct snap with
// the mode bits it serves, the mode link of a profile, and a fresh
// computation after every multimodal install.
#include "pelmor_network/streets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_core/streets/modes.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_core::streets::MultimodalArrays;
using pelmor_network::install_multimodal_streets;
using pelmor_network::mode_link_targets;
using pelmor_network::multimodal_stop_links;

constexpr std::uint8_t kWalkBikeScooter = 1 | 2 | 4;
constexpr std::uint8_t kWheelchair = 16;

// Two parallel 70 m streets starting at stop S1 (52.50, 13.40): the first
// for walking, cycling and e-scooters, the second, 5 m north, for wheelchairs
// (with `wheelchair_street` false, for nothing at all).
MultimodalArrays streets_at_s1(bool wheelchair_street) {
  MultimodalArrays a;
  a.vertex_count = 4;
  a.edges = {{0, 1, 67.7}, {2, 3, 67.7}};
  a.coordinate_offsets = {0, 2, 4};
  a.longitudes = {13.40, 13.401, 13.40, 13.401};
  a.latitudes = {52.50, 52.50, 52.500045, 52.500045};
  a.edge_highway = {9, 9};
  a.edge_surface = {0, 0};
  a.edge_smoothness = {0, 0};
  a.edge_flags = {0, 0};
  const std::uint8_t second = wheelchair_street ? kWheelchair : 0;
  a.access_forward = a.access_reverse = {kWalkBikeScooter, second};
  a.facility_forward = a.facility_reverse = {0, 0};
  return a;
}

std::vector<std::uint8_t> masks(const std::vector<pelmor_network::ModeSnap>& links) {
  std::vector<std::uint8_t> out;
  for (const auto& [snap, mask] : links) out.push_back(mask);
  return out;
}

TEST(NetworkStreets, ModesSharingASnapShareOnePair) {
  auto net = make_network(one_feed());
  ASSERT_TRUE(install_multimodal_streets(*net, {"walk"}, streets_at_s1(true)));
  const auto& links = multimodal_stop_links(*net);
  ASSERT_EQ(links.size(), net->feed.stops.size());
  EXPECT_EQ(masks(links[0]), (std::vector<std::uint8_t>{kWalkBikeScooter, kWheelchair}));
  EXPECT_NEAR(links[0][0].first.distance, 0.0, 1e-6);
  EXPECT_NEAR(links[0][1].first.distance, 5.0, 0.1);
  EXPECT_TRUE(links[2].empty());                    // S3 has no coordinate
  EXPECT_TRUE(links[5].empty());                    // S6 is kilometres away
  EXPECT_EQ(&multimodal_stop_links(*net), &links);  // computed once

  auto bicycle = pelmor_core::streets::modes::ProfileCache{};
  const auto index = bicycle.compiled(*net->multimodal_streets, "bicycle", std::nullopt);
  ASSERT_TRUE(index);
  const auto targets = mode_link_targets(*net, bicycle.profile(*index));
  ASSERT_EQ(targets.size(), links.size());
  EXPECT_EQ(targets[0], links[0][0].first);
  EXPECT_FALSE(targets[2].has_value());
}

TEST(NetworkStreets, AMultimodalInstallResetsTheStopLinks) {
  auto net = make_network(one_feed());
  ASSERT_TRUE(install_multimodal_streets(*net, {"walk"}, streets_at_s1(true)));
  EXPECT_EQ(multimodal_stop_links(*net)[0].size(), 2u);
  ASSERT_TRUE(install_multimodal_streets(*net, {"walk"}, streets_at_s1(false)));
  EXPECT_EQ(masks(multimodal_stop_links(*net)[0]), std::vector<std::uint8_t>{kWalkBikeScooter});
  EXPECT_EQ(net->streets_generation, 2u);

  // A refused install keeps the graph and the links computed on it.
  auto broken = streets_at_s1(true);
  broken.edge_highway = {99, 9};
  const auto* before = &multimodal_stop_links(*net);
  EXPECT_FALSE(install_multimodal_streets(*net, {"car"}, std::move(broken)));
  EXPECT_EQ(&multimodal_stop_links(*net), before);
  EXPECT_EQ(net->street_modes, std::vector<std::string>{"walk"});
  EXPECT_EQ(net->streets_generation, 2u);
}

}  // namespace

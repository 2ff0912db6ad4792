// The multimodal graph's compiled-profile cache: one compile per distinct
// definition, none kept for a failed compile, a fresh cache with every
// multimodal install, and the refusals of the transit-feeding modes.
#include "pelmor_network/queries/street_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "network_fixtures.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_core/streets/modes.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_core::streets::MultimodalArrays;
using pelmor_network::install_multimodal_streets;
using pelmor_network::queries::compiled_multimodal;
using pelmor_network::queries::multimodal_profile;
namespace modes = pelmor_core::streets::modes;

// One 70 m street from stop S1 (52.50, 13.40) eastwards, open to every mode.
MultimodalArrays one_street() {
  MultimodalArrays a;
  a.vertex_count = 2;
  a.edges = {{0, 1, 67.7}};
  a.coordinate_offsets = {0, 2};
  a.longitudes = {13.40, 13.401};
  a.latitudes = {52.50, 52.50};
  a.edge_highway = {9};
  a.edge_surface = {0};
  a.edge_smoothness = {0};
  a.edge_flags = {0};
  a.access_forward = a.access_reverse = {31};
  a.facility_forward = a.facility_reverse = {0};
  return a;
}

std::size_t cached(const pelmor_network::TransportNetwork& net) { return net.multimodal_profiles->size(); }

TEST(MultimodalProfiles, EachDefinitionCompilesOnceUntilTheNextInstall) {
  auto net = make_network(one_feed());
  ASSERT_TRUE(install_multimodal_streets(*net, {"walk", "bicycle"}, one_street()));
  const auto bicycle = multimodal_profile(*net, "bicycle");
  ASSERT_TRUE(bicycle);
  EXPECT_EQ(cached(*net), 1u);
  EXPECT_EQ(*multimodal_profile(*net, "bicycle"), *bicycle);  // the cached profile itself
  ASSERT_TRUE(multimodal_profile(*net, "walk"));
  EXPECT_EQ(cached(*net), 2u);

  // The key is the whole definition: a changed field is another entry, and a
  // failed compile keeps nothing.
  auto relabelled = *modes::profile_definition("bicycle");
  relabelled.label = "bicycle, another label";
  ASSERT_TRUE(compiled_multimodal(*net, relabelled));
  ASSERT_TRUE(compiled_multimodal(*net, relabelled));
  EXPECT_EQ(cached(*net), 3u);
  const std::size_t before = cached(*net);
  auto still = *modes::profile_definition("walk");
  still.speed = 0.0;
  const auto refused = compiled_multimodal(*net, still);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            pelmor_core::streets::profile::message(pelmor_core::streets::profile::ProfileError::Speed));
  EXPECT_EQ(cached(*net), before);

  ASSERT_TRUE(install_multimodal_streets(*net, {"bicycle"}, one_street()));
  EXPECT_EQ(cached(*net), 0u);
  ASSERT_TRUE(multimodal_profile(*net, "bicycle"));
  EXPECT_EQ(cached(*net), 1u);
}

TEST(MultimodalProfiles, RefusalsComeInOrder) {
  auto net = make_network(one_feed());
  const char* none = "no multimodal street graph is installed; build with street_modes=";
  EXPECT_EQ(multimodal_profile(*net, "car").error().message, none);
  EXPECT_EQ(compiled_multimodal(*net, *modes::profile_definition("walk")).error().message, none);
  ASSERT_TRUE(install_multimodal_streets(*net, {"walk"}, one_street()));
  EXPECT_EQ(multimodal_profile(*net, "car").error().message,
            "the car is a street-only mode; it cannot serve transit access or egress \u2014 park-and-ride rides "
            "street_policy=CarParkPolicy(...)");
  EXPECT_EQ(multimodal_profile(*net, "boat").error().message, modes::profile_definition("boat").error().message());
  EXPECT_EQ(cached(*net), 0u);
}

}  // namespace

// Journey dictionaries over small networks built in code, inside an
// embedded interpreter: keys and values per leg kind, distances and
// geometries, qualified ids and the walk-only journey.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "journeys.hpp"
#include "network.hpp"
#include "network_fixtures.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "embedded.hpp"
#include "py.hpp"

namespace {

using namespace pelmor_py;
using namespace pelmor_test::network;
using namespace pelmor_test::embedded;
using namespace std::chrono;
namespace model = pelmor_gtfs::model;
using network::TransportNetwork;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;
using pelmor_core::transfers::Transfers;
using pelmor_network::walks::StreetWalk;

// 2^32 - 1, the largest seconds value a uint32 clock holds.
constexpr std::uint32_t kU32Max = 4294967295u;

// ---- journey dictionaries ----

std::vector<std::string> key_list(std::initializer_list<const char*> v) { return {v.begin(), v.end()}; }

// Each test gets a one-feed network whose transfers hold a single footpath from stop 2 to stop 3.
// It also gets a journey of access, one ride on T1, two transfers and egress, spanning 28500 to
// 29900 s.
class JourneyDicts : public Embedded {
 protected:
  void SetUp() override {
    // The 120 matches the first transfer leg, 29400 to 29520, and the 123.5 reappears as that
    // leg's distance.
    const pelmor_core::transfers::Edge edges[] = {{StopIdx(2), StopIdx(3), 120, 123.5}};
    Transfers footpaths = *Transfers::from_edges(6, edges);
    net = make_network(one_feed(), &footpaths);
    // trip_ids maps a public trip id to its trip indices; the first index is the one ridden.
    t1 = net->trip_ids.at("T1")[0];
    journey.departure = 28500;
    journey.arrival = 29900;
    // Only the first transfer, from 2 to 3, matches the footpath; the second, from 3 to 0, has no
    // edge.
    journey.legs = {Leg::Access{StopIdx(0), 28500, 28800},
                    Leg::Transit{0, 2, t1, StopIdx(0), StopIdx(2), 28830, 29400},
                    Leg::Transfer{StopIdx(2), StopIdx(3), 29400, 29520},
                    Leg::Transfer{StopIdx(3), StopIdx(0), 29520, 29600},
                    Leg::Egress{StopIdx(3), 29600, 29900}};
  }

  std::unique_ptr<TransportNetwork> net;
  TripIdx t1;
  Journey journey;
};

TEST_F(JourneyDicts, KeysAndValuesPerLegKind) {
  // Walk maps are keyed by stop index. access[0] gives the access leg to stop 0 its 250 m, while
  // egress[5] misses the egress stop 3.
  pelmor_network::queries::WalkMaps walks;
  walks.access[0] = 250.0;
  walks.egress[5] = 99.0;
  // The arguments after the journey are the walk maps, a geometry flag and the transfers the
  // search used.
  Ref d = journeys::journey_dict(pelmor_network::queries::journey_record(*net, journey, &walks, false, net->transfers));
  EXPECT_EQ(keys(d.get()), key_list({"departure_s", "arrival_s", "rides", "legs"}));
  EXPECT_EQ(repr(item(d.get(), "departure_s")), "28500");
  EXPECT_EQ(repr(item(d.get(), "arrival_s")), "29900");
  EXPECT_EQ(repr(item(d.get(), "rides")), "1");
  ASSERT_EQ(PyList_GET_SIZE(item(d.get(), "legs")), 5);

  // Key order is checked too, since the dict keeps insertion order.
  EXPECT_EQ(keys(leg_at(d, 0)), key_list({"type", "to_stop", "departure_s", "arrival_s", "distance_m",
                                          "distance_provenance", "geometry"}));
  EXPECT_EQ(repr(leg_at(d, 0)),
            "{'type': 'access', 'to_stop': 'S1', 'departure_s': 28500, 'arrival_s': 28800, 'distance_m': 250.0, "
            "'distance_provenance': None, 'geometry': None}");
  EXPECT_EQ(repr(leg_at(d, 1)),
            "{'type': 'transit', 'trip_id': 'T1', 'route_id': 'R1', 'route_short_name': '1', 'board_stop': 'S1', "
            "'alight_stop': 'S3', 'departure_s': 28830, 'arrival_s': 29400, 'distance_m': None, "
            "'distance_provenance': None, 'geometry': None}");
  EXPECT_EQ(repr(leg_at(d, 2)),
            "{'type': 'transfer', 'from_stop': 'S3', 'to_stop': 'S4', 'departure_s': 29400, 'arrival_s': 29520, "
            "'distance_m': 123.5, 'distance_provenance': None, 'geometry': None}");
  // No footpath edge between the stops in the given transfers.
  EXPECT_EQ(repr(item(leg_at(d, 3), "distance_m")), "None");
  // The egress stop is not in the walk maps.
  EXPECT_EQ(repr(leg_at(d, 4)),
            "{'type': 'egress', 'from_stop': 'S4', 'departure_s': 29600, 'arrival_s': 29900, 'distance_m': None, "
            "'distance_provenance': None, 'geometry': None}");

  // Transfer distances come from the transfers the search used.
  const Transfers none = Transfers::empty(6);
  // Null walk maps and empty transfers leave both the access and the transfer distances None.
  Ref other = journeys::journey_dict(pelmor_network::queries::journey_record(*net, journey, nullptr, false, none));
  EXPECT_EQ(repr(item(leg_at(other, 2), "distance_m")), "None");
  EXPECT_EQ(repr(item(leg_at(other, 0), "distance_m")), "None");
}

// Only transit legs count as rides. An empty journey gives zero times, zero rides and an empty
// legs list.
TEST_F(JourneyDicts, RidesCountTransitLegsOnly) {
  Journey walk_only;
  walk_only.legs = {Leg::Access{StopIdx(0), 0, 10}, Leg::Transfer{StopIdx(2), StopIdx(3), 10, 20},
                    Leg::Egress{StopIdx(3), 20, 30}};
  Ref d =
      journeys::journey_dict(pelmor_network::queries::journey_record(*net, walk_only, nullptr, true, net->transfers));
  EXPECT_EQ(repr(item(d.get(), "rides")), "0");
  Journey empty;
  Ref e = journeys::journey_dict(pelmor_network::queries::journey_record(*net, empty, nullptr, false, net->transfers));
  EXPECT_EQ(repr(e.get()), "{'departure_s': 0, 'arrival_s': 0, 'rides': 0, 'legs': []}");
}

// Each trip's cumulative distances run 0, 0.1, 0.1, 0.3, 0.4, then 1e8 from position 5. The leg
// from 2 to 5 is 1e8f - 0.1f, which rounds to 1e8 in single precision because floats near 1e8 are
// 8 apart. In double it is about 99999999.9. The single-precision value is the one expected.
TEST_F(JourneyDicts, TripDistancesAndLegGeometries) {
  // Cumulative distances chosen so that single and double precision differ.
  std::vector<pelmor_core::geometry::TripDistances> rows;
  for (std::uint32_t t = 0; t < net->timetable().trip_count(); ++t) {
    const std::size_t n = net->timetable().trip_stop_times(TripIdx(t)).size();
    std::vector<float> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = i == 2 ? 0.1f : i < 5 ? 0.1f * float(i) : 1.0e8f;
    rows.push_back({TripIdx(t), d, pelmor_core::geometry::DistanceProvenance::MapMatched});
  }
  net->trip_distances = *pelmor_core::geometry::TripGeometry::from_trips(net->timetable(), rows);
  const float want = 1.0e8f - 0.1f;  // 1e8 in single precision, 99999999.9 in double
  // Guards that the two precisions really differ here, so the check below can tell them apart.
  ASSERT_NE(static_cast<double>(want), 1.0e8 - static_cast<double>(0.1f));
  Journey j;
  j.legs = {Leg::Transit{2, 5, t1, StopIdx(2), StopIdx(5), 29430, 30300}};
  Ref d = journeys::journey_dict(pelmor_network::queries::journey_record(*net, j, nullptr, false, net->transfers));
  // Exact equality: the value is the single-precision difference widened to double.
  EXPECT_EQ(PyFloat_AsDouble(item(leg_at(d, 0), "distance_m")), static_cast<double>(want));
  // MapMatched provenance is reported as 'map_matched', and geometry stays None while the flag is
  // false.
  EXPECT_EQ(repr(item(leg_at(d, 0), "distance_provenance")), "'map_matched'");
  EXPECT_EQ(repr(item(leg_at(d, 0), "geometry")), "None");

  // Leg geometries: one straight polyline shared by every trip.
  pelmor_core::geometry::Polyline line{{13.0, 13.5}, {52.0, 52.5}, {0.0, 5000.0}};
  std::vector<pelmor_core::geometry::TripPositions> positions;
  // Stop i of every trip sits 1000·i metres along the same polyline.
  for (std::uint32_t t = 0; t < net->timetable().trip_count(); ++t) {
    const std::size_t n = net->timetable().trip_stop_times(TripIdx(t)).size();
    std::vector<double> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = 1000.0 * double(i);
    positions.push_back({TripIdx(t), 0, p});
  }
  const pelmor_core::geometry::Polyline lines[] = {line};
  net->leg_geometry = *pelmor_core::geometry::LegGeometry::make(net->timetable(), lines, positions);
  // With the flag on, the transit leg's geometry is the WKB of leg_coordinates for trip t1,
  // positions 2 to 5.
  Ref g = journeys::journey_dict(pelmor_network::queries::journey_record(*net, j, nullptr, true, net->transfers));
  PyObject* wkb = item(leg_at(g, 0), "geometry");
  ASSERT_TRUE(PyBytes_Check(wkb));
  const auto expected = pelmor_core::geometry::wkb_line_string(net->leg_geometry->leg_coordinates(t1, 2, 5));
  EXPECT_EQ(std::string(PyBytes_AS_STRING(wkb), std::size_t(PyBytes_GET_SIZE(wkb))),
            std::string(expected.begin(), expected.end()));
  EXPECT_EQ(keys(leg_at(g, 0)).back(), "geometry");  // transit legs never carry street keys
  Ref off = journeys::journey_dict(pelmor_network::queries::journey_record(*net, j, nullptr, false, net->transfers));
  EXPECT_EQ(repr(item(leg_at(off, 0), "geometry")), "None");
}

// With two feeds, every id is shown with its feed index and a colon.
TEST_F(JourneyDicts, TwoFeedsShowQualifiedIds) {
  auto two = make_network(two_feeds());
  const TripIdx t = two->trip_ids.at("1:T1")[0];
  Journey j;
  j.legs = {Leg::Transit{0, 2, t, StopIdx(2), StopIdx(4), 30030, 30600}};
  Ref d = journeys::journey_dict(pelmor_network::queries::journey_record(*two, j, nullptr, false, two->transfers));
  EXPECT_EQ(repr(leg_at(d, 0)),
            "{'type': 'transit', 'trip_id': '1:T1', 'route_id': '1:R1', 'route_short_name': 'B', "
            "'board_stop': '1:S1', 'alight_stop': '1:X', 'departure_s': 30030, 'arrival_s': 30600, "
            "'distance_m': None, 'distance_provenance': None, 'geometry': None}");
}

// Alight position 6, stop index 6 of a 6-stop network and trip index 7 each lie outside the
// network and raise InvariantError.
TEST_F(JourneyDicts, IndicesOutsideTheNetworkBreakAnInvariant) {
  Journey j;
  j.legs = {Leg::Transit{0, 6, t1, StopIdx(0), StopIdx(5), 0, 1}};
  EXPECT_THROW(journeys::journey_dict(pelmor_network::queries::journey_record(*net, j, nullptr, false, net->transfers)),
               pelmor_core::InvariantError);
  j.legs = {Leg::Access{StopIdx(6), 0, 1}};
  EXPECT_THROW(journeys::journey_dict(pelmor_network::queries::journey_record(*net, j, nullptr, false, net->transfers)),
               pelmor_core::InvariantError);
  j.legs = {Leg::Transit{0, 1, TripIdx(7), StopIdx(0), StopIdx(1), 0, 1}};
  EXPECT_THROW(journeys::journey_dict(pelmor_network::queries::journey_record(*net, j, nullptr, false, net->transfers)),
               pelmor_core::InvariantError);
}

TEST_F(JourneyDicts, WalkOnlyJourney) {
  // Without a street network, direct_walk gives nothing for two distinct points. The walk-only
  // record then has one walk leg of the given distance and no street keys, and arrival is 28800 +
  // 600 = 29400.
  const pelmor_network::walks::WalkEnd a{{}, 52.5, 13.4}, b{{}, 52.6, 13.5};
  const auto walked = pelmor_network::walks::direct_walk(*net, a, b);
  EXPECT_FALSE(walked.has_value());
  // The arguments are departure, duration, distance, geometry flag and the walk found.
  Ref d = journeys::journey_dict(pelmor_network::queries::walk_journey_record(28800, 600, 712.5, true, walked));
  EXPECT_EQ(keys(d.get()), key_list({"departure_s", "arrival_s", "rides", "legs"}));
  // No walking street network: no geometry and no street keys.
  EXPECT_EQ(repr(d.get()),
            "{'departure_s': 28800, 'arrival_s': 29400, 'rides': 0, 'legs': [{'type': 'walk', 'departure_s': 28800, "
            "'arrival_s': 29400, 'distance_m': 712.5, 'distance_provenance': None, 'geometry': None}]}");

  // kU32Max - 599 + 600 lands exactly on kU32Max, which both the journey and its leg report.
  Ref late =
      journeys::journey_dict(pelmor_network::queries::walk_journey_record(kU32Max - 599, 600, 712.5, false, walked));
  EXPECT_EQ(repr(item(late.get(), "arrival_s")), "4294967295");
  EXPECT_EQ(repr(item(leg_at(late, 0), "arrival_s")), "4294967295");

  // The same point twice needs no street network.
  const auto same = pelmor_network::walks::direct_walk(*net, a, a);
  Ref here = journeys::journey_dict(pelmor_network::queries::walk_journey_record(100, 0, 0.0, true, same));
  PyObject* leg = leg_at(here, 0);
  EXPECT_EQ(keys(leg), key_list({"type", "departure_s", "arrival_s", "distance_m", "distance_provenance", "geometry",
                                 "street_edges", "street_meters"}));
  // The point lists 13.4 before 52.5, the reverse of their order in the walk end.
  const pelmor_core::geometry::Point p{13.4, 52.5};
  const pelmor_core::geometry::Point pts[] = {p, p};
  const auto wkb = pelmor_core::geometry::wkb_line_string(pts);
  PyObject* g = item(leg, "geometry");
  ASSERT_TRUE(PyBytes_Check(g));
  EXPECT_EQ(std::string(PyBytes_AS_STRING(g), std::size_t(PyBytes_GET_SIZE(g))), std::string(wkb.begin(), wkb.end()));
  EXPECT_EQ(repr(item(leg, "street_edges")), "[]");
  EXPECT_EQ(repr(item(leg, "street_meters")), "0.0");

  // With the flag off, the leg ends at geometry, which is None, and has no street keys.
  Ref plain = journeys::journey_dict(pelmor_network::queries::walk_journey_record(100, 0, 0.0, false, same));
  EXPECT_EQ(keys(leg_at(plain, 0)).back(), "geometry");
  EXPECT_EQ(repr(item(leg_at(plain, 0), "geometry")), "None");
}

}  // namespace

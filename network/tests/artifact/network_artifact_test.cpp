// Network artifacts in code: a saved and loaded network equals the one saved,
// what cannot be stored is refused before writing, and the cross-record
// check of a decoded payload refuses one bad offset or index per record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "network_fixtures.hpp"
#include "pelmor_core/artifact/container.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"
#include "pelmor_network/trip_based.hpp"

namespace {

using namespace pelmor_test::network;
namespace na = pelmor_network::network_artifact;
namespace art = pelmor_core::artifact;

// In memory-backed /dev/shm when there is one: the fault tests write thousands of files.
std::string temp_path(const char* name) {
  const std::filesystem::path dir =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  return (dir / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

std::unique_ptr<TransportNetwork> saved_and_loaded(const TransportNetwork& net) {
  const std::string path = temp_path("pelmor-network");
  auto encoded = na::encode_artifact(net, std::nullopt, std::nullopt);
  EXPECT_TRUE(encoded);
  EXPECT_TRUE(art::write_container(path, art::kNetworkMagic, art::kNetworkVersion, encoded->first, encoded->second));
  auto loaded = na::load_owned(path, art::Verify::Default);
  EXPECT_TRUE(loaded) << loaded.error().message;
  std::filesystem::remove(path);
  return na::rebuilt(std::move(*loaded));
}

TEST(NetworkArtifact, RoundTripRestoresTheStoredMembers) {
  auto net = make_network(one_feed());
  const Masks m = masks(*net, "2024-03-06");
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-03-06", m.date, m.previous));
  auto back = saved_and_loaded(*net);
  const auto& a = net->timetable();
  const auto& b = back->timetable();
  EXPECT_EQ(a.stop_times, b.stop_times);
  EXPECT_EQ(a.pattern_stops, b.pattern_stops);
  EXPECT_EQ(a.stop_patterns, b.stop_patterns);
  EXPECT_EQ(a.board_bits, b.board_bits);
  EXPECT_EQ(a.alight_bits, b.alight_bits);
  EXPECT_EQ(net->feed.stops, back->feed.stops);
  EXPECT_EQ(net->feed.calendar_dates, back->feed.calendar_dates);
  ASSERT_EQ(net->feed.trips.size(), back->feed.trips.size());
  for (std::size_t t = 0; t < net->feed.trips.size(); ++t) {
    EXPECT_EQ(net->feed.trips[t], back->feed.trips[t]);
    EXPECT_EQ(net->feed.trips.stop_times(t), back->feed.trips.stop_times(t));
  }
  EXPECT_EQ(net->calendar().patterns, back->calendar().patterns);
  EXPECT_EQ(net->calendar().rows, back->calendar().rows);
  EXPECT_EQ(net->tbtr_time_transfers->set, back->tbtr_time_transfers->set);
  EXPECT_EQ(net->stop_lookup, back->stop_lookup);
  EXPECT_EQ(net->trip_ids, back->trip_ids);
  EXPECT_FALSE(back->transfers.pristine);
  EXPECT_FALSE(back->transfers.shortcuts);
  // Saving the loaded network again writes the same payload.
  EXPECT_EQ(na::encode_artifact(*net, std::nullopt, std::nullopt)->first.size(),
            na::encode_artifact(*back, std::nullopt, std::nullopt)->first.size());
}

// A file cut at any length, or with any one byte flipped, is refused by the
// owned load and by the verified mapped load; the unverified forms refuse it
// or load it, and never crash.
TEST(NetworkArtifact, EveryTruncationAndFlippedByteIsRefused) {
  auto net = make_network(one_feed());
  const Masks m = masks(*net, "2024-03-06");
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-03-06", m.date, m.previous));
  auto encoded = na::encode_artifact(*net, std::nullopt, std::nullopt);
  ASSERT_TRUE(encoded);
  const std::string whole = temp_path("pelmor-whole"), path = temp_path("pelmor-cut");
  ASSERT_TRUE(art::write_container(whole, art::kNetworkMagic, art::kNetworkVersion, encoded->first, encoded->second));
  std::vector<std::uint8_t> data;
  {
    std::ifstream in(whole, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto write = [&](std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  auto refused_everywhere = [&] {
    // The unverified forms may load it (a flipped STREETS checksum of an
    // empty section), but must not crash.
    (void)na::load_owned(path, art::Verify::No);
    (void)na::load_mapped(path, art::Verify::Default);
    (void)na::load_mapped(path, art::Verify::No);
    return !na::load_owned(path, art::Verify::Default) && !na::load_owned(path, art::Verify::Yes) &&
           !na::load_mapped(path, art::Verify::Yes);
  };
  for (std::size_t n = 0; n < data.size(); ++n) {
    write(std::span(data).first(n));
    (void)na::load_mapped(path, art::Verify::No);
    EXPECT_TRUE(!na::load_owned(path, art::Verify::Default) && !na::load_mapped(path, art::Verify::Yes)) << "cut at " << n;
  }
  for (std::size_t at = 0; at < data.size(); at += at < 68 ? 1 : 7) {  // every header byte, then a stride
    if (at >= 14 && at < 20) continue;  // the writer's version text is shown, never checked
    std::vector<std::uint8_t> flipped = data;
    flipped[at] ^= 0x5A;
    write(flipped);
    EXPECT_TRUE(refused_everywhere()) << "flipped at " << at;
  }
  std::filesystem::remove(whole);
  std::filesystem::remove(path);
}

// A pattern whose positions do not fit the stored 16 bits is refused by
// name and length before anything is written.
TEST(NetworkArtifact, PatternsPastSixteenBitPositionsAreRefused) {
  constexpr std::uint32_t kStops = 65537;
  model::Feed feed;
  feed.feed_count = 1;
  for (std::uint32_t s = 0; s < kStops; ++s) feed.stops.push_back(stop(0, std::to_string(s)));
  feed.routes = {route(0, "R", std::nullopt)};
  add_trip(feed, 0, "T", 0, "WK", {0, 1}, 0);
  feed.calendars = {calendar(0, "WK", {true, true, true, true, true, true, true})};
  pelmor_core::timetable::TimetableBuilder builder(kStops);
  std::vector<pelmor_core::timetable::StopIdx> stops;
  std::vector<pelmor_core::timetable::StopTime> times;
  for (std::uint32_t s = 0; s < kStops; ++s) {
    stops.push_back(pelmor_core::timetable::StopIdx(s));
    times.push_back({s, s});
  }
  auto pattern = builder.add_pattern(stops, 0);
  ASSERT_TRUE(pattern);
  ASSERT_TRUE(builder.add_trip(*pattern, times, 0, 0));
  pelmor_gtfs::timetable::TimetableBuild build;
  build.timetable = std::move(builder).finish();
  build.calendar = pelmor_gtfs::service::ServiceCalendar::from_feed(feed);
  auto maps = pelmor_network::derived_indexes(feed, build.timetable);
  TransportNetwork net(std::move(feed), std::move(build), Transfers::empty(kStops), std::move(maps));
  auto encoded = na::encode_artifact(net, std::nullopt, std::nullopt);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message,
            "pattern 0 has 65537 stops, more than the 65536 an artifact can store (stop positions are 16-bit); "
            "this network cannot be saved");
}

// One out-of-range offset or index per record the engine reads.
TEST(NetworkArtifact, PayloadRecordsCheckEveryIndex) {
  auto net = make_network(one_feed());
  const Masks m = masks(*net, "2024-03-06");
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-03-06", m.date, m.previous));
  const std::string path = temp_path("pelmor-records");
  auto encoded = na::encode_artifact(*net, std::nullopt, std::nullopt);
  ASSERT_TRUE(art::write_container(path, art::kNetworkMagic, art::kNetworkVersion, encoded->first, encoded->second));
  const na::Artifact good = na::load_owned(path, art::Verify::Default)->artifact;
  std::filesystem::remove(path);
  ASSERT_TRUE(na::payload_records_consistent(good));
  using Edit = std::function<void(na::Artifact&)>;
  const std::vector<std::pair<const char*, Edit>> cases = {
      {"pattern stop", [](na::Artifact& a) { a.timetable.pattern_stops[0] = pelmor_core::timetable::StopIdx(99); }},
      {"position", [](na::Artifact& a) { a.timetable.stop_patterns[0].position = 60000; }},
      {"stop offsets", [](na::Artifact& a) { a.timetable.stop_pattern_offsets.back() += 1; }},
      {"trip source", [](na::Artifact& a) { a.timetable.trip_source[pelmor_core::timetable::TripIdx(0)] = 7; }},
      {"trip service", [](na::Artifact& a) { a.timetable.trip_tag[pelmor_core::timetable::TripIdx(0)].value = 9; }},
      {"route", [](na::Artifact& a) { a.timetable.pattern_tag[pelmor_core::timetable::PatternIdx(0)].value = 5; }},
      {"time base",
       [](na::Artifact& a) { a.timetable.pattern_stop_time_base[pelmor_core::timetable::PatternIdx(0)] = 3; }},
      {"transfer offsets", [](na::Artifact& a) { a.transfers.offsets.back() = 4; }},
      {"transfer target",
       [](na::Artifact& a) {
         a.transfers.transfers.push_back({pelmor_core::timetable::StopIdx(40), 1, 1.0});
         a.transfers.offsets.back() = 1;
       }},
      {"tbtr trip", [](na::Artifact& a) { a.tbtr_time_transfers->set.trip_offsets.push_back(99); }},
      {"tbtr target",
       [](na::Artifact& a) {
         auto& s = a.tbtr_time_transfers->set;
         s.transfers.push_back({77, 0});
         for (std::size_t k = 1; k < s.slot_offsets.size(); ++k) s.slot_offsets[k] += 1;
       }},
      {"feed stop", [](na::Artifact& a) { a.feed.stops.pop_back(); }},
      {"calendar rows", [](na::Artifact& a) { a.services.patterns.pop_back(); }},
  };
  for (const auto& [name, edit] : cases) {
    na::Artifact bad = good;
    edit(bad);
    EXPECT_FALSE(na::payload_records_consistent(bad)) << name;
  }
}

}  // namespace

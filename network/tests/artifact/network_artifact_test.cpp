// Network artifacts in code: a saved and loaded network equals the one saved,
// boarding and alighting restrictions included, what cannot be stored is
// refused before writing, and the cross-record check of a decoded payload
// refuses one bad offset or index per record, rental and carriage sets and
// the restriction record included.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <tuple>

#include "network_fixtures.hpp"
#include "pelmor_core/artifact/container.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"
#include "pelmor_network/queries/mode_transfers.hpp"
#include "pelmor_network/trip_based.hpp"

namespace {

using namespace pelmor_test::network;
namespace na = pelmor_network::network_artifact;
namespace art = pelmor_core::artifact;

// In memory-backed /dev/shm when there is one: the fault tests write thousands of files.
std::string temp_path(const char* name) {
  const std::filesystem::path dir =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  // The process id in the name keeps test processes running at once from sharing a file.
  return (dir / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

// Written as a save writes it: in the format the network asks for.
void write_artifact(const TransportNetwork& net, const std::string& path) {
  // Both optional arguments are left empty, and the two parts of the result are handed to
  // write_container.
  auto encoded = na::encode_artifact(net, std::nullopt, std::nullopt);
  ASSERT_TRUE(encoded);
  // The version comes from the network itself, so a network with restrictions is written in the
  // restricted format.
  ASSERT_TRUE(art::write_container(path, art::kNetworkMagic, na::artifact_version(net), encoded->first,
                                   encoded->second));
}

// Saves the network to a temporary file, loads it owned or mapped, removes the file and rebuilds a
// network from what was loaded.
std::unique_ptr<TransportNetwork> saved_and_loaded(const TransportNetwork& net, bool mapped = false) {
  const std::string path = temp_path("pelmor-network");
  write_artifact(net, path);
  std::optional<na::LoadedArtifact> loaded;
  if (mapped) {
    // The mapped load verifies fully, and its result must hold the LoadedArtifact alternative.
    auto m = na::load_mapped(path, art::Verify::Yes);
    EXPECT_TRUE(m && std::holds_alternative<na::LoadedArtifact>(*m));
    loaded = std::move(std::get<na::LoadedArtifact>(*m));
  } else {
    // The owned load uses the default verification and prints the load error on failure.
    auto o = na::load_owned(path, art::Verify::Default);
    EXPECT_TRUE(o) << o.error().message;
    loaded = std::move(*o);
  }
  std::filesystem::remove(path);
  return na::rebuilt(std::move(*loaded));
}

// one_feed with T3, a copy of T1 an hour later whose riders may not board at
// S2, alight at S4, or board at S6 (where nobody boards anyway: the
// timetable drops that flag, the feed keeps it).
model::Feed restricted_feed() {
  model::Feed f = one_feed();
  // Copies trip 0's stop times and moves both arrival and departure an hour later.
  std::vector<model::StopTime> times = f.trips.stop_times(0);
  for (model::StopTime& st : times) {
    *st.arrival += 3600;
    *st.departure += 3600;
  }
  // Positions 1, 3 and 5 are the stop times at S2, S4 and S6.
  times[1].no_pickup = true;
  times[3].no_drop_off = true;
  times[5].no_pickup = true;
  model::Trip t = f.trips[0];
  t.trip_id = "T3";
  // The copy becomes trip index 2, which later tests read as stop_time(2, 5).
  f.trips.push_back(t, times);
  return f;
}

// A rental set over S1..S3: a footpath S1 -> S2, rental edges S1 -> S3 and
// S2 -> S3 with their tokens; and a carriage set with one ride edge.
void add_transfer_sets(TransportNetwork& net, const std::string& rental_mode) {
  namespace mt = pelmor_core::mode_transfers;
  using pelmor_core::timetable::StopIdx;
  const std::uint32_t stops = net.timetable().stop_count;
  // Three edges: 0 to 1 in 60 s over 70 m, 0 to 2 in 200 s over 900 m, 1 to 2 in 150 s over 800 m.
  const std::vector<pelmor_core::transfers::Edge> edges = {
      {StopIdx(0), StopIdx(1), 60, 70.0}, {StopIdx(0), StopIdx(2), 200, 900.0}, {StopIdx(1), StopIdx(2), 150, 800.0}};
  auto t = pelmor_core::transfers::Transfers::from_edges(stops, edges);
  ASSERT_TRUE(t);
  t->pristine = false;
  pelmor_network::ModeTransferSet rental{rental_mode, 600.5, *t, {}, {}, {}};
  // The rental set's shortcut flag follows merged_rental_mode, and the round trip checks that it
  // comes back the same.
  rental.transfers.shortcuts = pelmor_network::queries::merged_rental_mode(rental_mode);
  rental.ride_meters.assign(t->size(), 0.0);
  rental.rental_edges.assign(t->size(), 0);
  for (std::uint32_t e = 0; e < t->size(); ++e) {
    // Edges 0 and 1 leave stop 0 and edge 2 leaves stop 1, by their order in edges.
    const std::uint32_t from = e == 0 || e == 1 ? 0 : 1, to = t->transfers[e].to.value;
    const std::uint32_t seconds = t->transfers[e].seconds;
    const bool merged = pelmor_network::queries::merged_rental_mode(rental_mode);
    // In the merged mode the footpath from stop 0 to stop 1 gets no token and stays a walk.
    if (merged && from == 0 && to == 1) continue;  // walked
    // In the merged mode a token from stop 0 takes a 60 s walk before the ride off the edge's
    // seconds: edge 1's 200 s becomes 140 s, and the token's first field becomes stop 1.
    const std::uint32_t pre = merged && from == 0 ? 60 : 0;
    rental.tokens[{from, to}] =
        mt::RentalToken{from == 0 && merged ? 1u : from, to, seconds - pre, 700.0 + e, 710.0 + e, pre, 0};
    if (merged) {
      // Only merged edges are flagged as rental and given ride metres of 700 plus the edge number,
      // so edge 2 gets 702.
      rental.rental_edges[e] = 1;
      rental.ride_meters[e] = 700.0 + e;
    }
  }
  net.mode_transfers = rental;
  // ride_edges {0, 1, 0} marks only edge 1 as a ride, with 880 m; the other two edges carry no
  // ride metres.
  pelmor_network::CarriageTransferSet carriage{"bicycle", 900.0, *t, {0, 1, 0}, {0.0, 880.0, 0.0}};
  net.carriage_transfers = carriage;
}

TEST(NetworkArtifact, RentalAndCarriageSetsSurviveASaveAndLoad) {
  // The two modes give the rental set's two shortcut flag values, which are checked after loading.
  for (const std::string mode : {"bicycle", "wheelchair"}) {
    auto net = make_network(one_feed());
    add_transfer_sets(*net, mode);
    auto back = saved_and_loaded(*net);
    ASSERT_TRUE(back->mode_transfers && back->carriage_transfers);
    const auto& a = *net->mode_transfers;
    const auto& b = *back->mode_transfers;
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.budget, b.budget);
    EXPECT_EQ(a.transfers.offsets, b.transfers.offsets);
    EXPECT_EQ(a.transfers.transfers, b.transfers.transfers);
    EXPECT_EQ(a.tokens, b.tokens);
    EXPECT_EQ(a.ride_meters, b.ride_meters);
    EXPECT_EQ(a.rental_edges, b.rental_edges);
    EXPECT_EQ(b.transfers.shortcuts, mode != "wheelchair") << mode;
    EXPECT_FALSE(b.transfers.pristine);
    const auto& c = *net->carriage_transfers;
    const auto& d = *back->carriage_transfers;
    EXPECT_EQ(std::tie(c.mode, c.budget, c.transfers.offsets, c.transfers.transfers, c.ride_edges, c.ride_meters),
              std::tie(d.mode, d.budget, d.transfers.offsets, d.transfers.transfers, d.ride_edges, d.ride_meters));
    EXPECT_FALSE(d.transfers.shortcuts);
    // Re-encoding the loaded network must give the same payload bytes, so any member that loads
    // differently from how it was saved shows up.
    EXPECT_EQ(na::encode_artifact(*net, std::nullopt, std::nullopt)->first,
              na::encode_artifact(*back, std::nullopt, std::nullopt)->first);
  }
}

// Read or mapped, with restrictions or without, the loaded network equals
// the saved one and a second save writes the same payload.
TEST(NetworkArtifact, RoundTripRestoresTheStoredMembers) {
  // All four combinations of a restricted feed and a mapped load are tried.
  for (const bool restricted : {false, true})
    for (const bool mapped : {false, true}) {
      SCOPED_TRACE(fmt::format("restricted {}, mapped {}", restricted, mapped));
      auto net = make_network(restricted ? restricted_feed() : one_feed());
      const Masks m = masks(*net, "2024-03-06");
      // The time transfers are computed first so that the stored set takes part in the round trip.
      ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-03-06", m.date, m.previous));
      auto back = saved_and_loaded(*net, mapped);
      const auto& a = net->timetable();
      const auto& b = back->timetable();
      EXPECT_EQ(a.stop_times, b.stop_times);
      EXPECT_EQ(a.pattern_stops, b.pattern_stops);
      EXPECT_EQ(a.stop_patterns, b.stop_patterns);
      EXPECT_EQ(a.board_bits, b.board_bits);
      EXPECT_EQ(a.alight_bits, b.alight_bits);
      EXPECT_EQ(a.pattern_restricted, b.pattern_restricted);
      EXPECT_EQ(a.restricted_count, b.restricted_count);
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
      // The loaded footpaths come back neither pristine nor flagged as shortcuts.
      EXPECT_FALSE(back->transfers.pristine);
      EXPECT_FALSE(back->transfers.shortcuts);
      EXPECT_EQ(na::artifact_version(*net), na::artifact_version(*back));
      EXPECT_EQ(na::encode_artifact(*net, std::nullopt, std::nullopt)->first,
                na::encode_artifact(*back, std::nullopt, std::nullopt)->first);
      // The content digest must also agree between the saved and the loaded network.
      EXPECT_EQ(na::content_digest(*net, std::nullopt, std::nullopt),
                na::content_digest(*back, std::nullopt, std::nullopt));
    }
}

// A network with restrictions takes the restricted format, keeping the
// feed's flags also where the timetable dropped them; a reader of the plain
// format refuses the file by its version.
TEST(NetworkArtifact, RestrictionsTakeTheRestrictedFormat) {
  auto net = make_network(restricted_feed());
  // Only the copied trip's pattern carries restrictions.
  ASSERT_EQ(net->timetable().restricted_count, 1u);
  EXPECT_EQ(na::artifact_version(*net), art::kNetworkRestrictedVersion);
  EXPECT_EQ(na::artifact_version(*make_network(one_feed())), art::kNetworkVersion);
  // The no-pickup at S6 (trip 2, position 5), which the timetable drops, survives through the
  // feed.
  EXPECT_TRUE(saved_and_loaded(*net)->feed.trips.stop_time(2, 5).no_pickup);
  const std::string path = temp_path("pelmor-restricted");
  write_artifact(*net, path);
  auto file = art::read_file(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(file);
  // Parsing with the plain format's version acts as a reader of that format and must fail.
  auto plain = art::parse_header("r.pelmor", *file, file->size(), art::kNetworkMagic, art::kNetworkVersion);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "'r.pelmor' uses network artifact format 21 (written by pelmor 0.29.0), which this pelmor (0.29.0) "
            "cannot read; rebuild the network from its inputs and save it again");
}

// A file cut at any length, or with any one byte flipped, is refused by the
// owned load and by the verified mapped load; the unverified forms refuse it
// or load it, and never crash.
void expect_every_cut_and_flip_refused(const TransportNetwork& net) {
  const std::string whole = temp_path("pelmor-whole"), path = temp_path("pelmor-cut");
  write_artifact(net, whole);
  std::vector<std::uint8_t> data;
  {
    std::ifstream in(whole, std::ios::binary);
    // The whole file is read into memory so every prefix and every flipped copy can be written
    // from it.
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
    // The checked forms, owned with default or full verification and mapped with full
    // verification, must all refuse.
    return !na::load_owned(path, art::Verify::Default) && !na::load_owned(path, art::Verify::Yes) &&
           !na::load_mapped(path, art::Verify::Yes);
  };
  // Every prefix is tried, from the empty file up to one byte short of the whole.
  for (std::size_t n = 0; n < data.size(); ++n) {
    write(std::span(data).first(n));
    (void)na::load_mapped(path, art::Verify::No);
    EXPECT_TRUE(!na::load_owned(path, art::Verify::Default) && !na::load_mapped(path, art::Verify::Yes)) << "cut at " << n;
  }
  // Every byte up to offset 67 is flipped, then every seventh byte: 68, 75, 82 and so on.
  for (std::size_t at = 0; at < data.size(); at += at < 68 ? 1 : 7) {  // every header byte, then a stride
    if (at >= 14 && at < 20) continue;  // the writer's version text is shown, never checked
    std::vector<std::uint8_t> flipped = data;
    // XOR with 0x5A always changes the byte.
    flipped[at] ^= 0x5A;
    write(flipped);
    EXPECT_TRUE(refused_everywhere()) << "flipped at " << at;
  }
  std::filesystem::remove(whole);
  std::filesystem::remove(path);
}

TEST(NetworkArtifact, EveryTruncationAndFlippedByteIsRefused) {
  for (const bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "plain");
    auto net = make_network(restricted ? restricted_feed() : one_feed());
    const Masks m = masks(*net, "2024-03-06");
    ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-03-06", m.date, m.previous));
    // The time transfers and the rental and carriage sets are added so that their sections are cut
    // and flipped too.
    add_transfer_sets(*net, "bicycle");
    expect_every_cut_and_flip_refused(*net);
  }
}

// A pattern whose positions do not fit the stored 16 bits is refused by
// name and length before anything is written.
TEST(NetworkArtifact, PatternsPastSixteenBitPositionsAreRefused) {
  // One more stop than the 65536 that 16-bit positions can hold.
  constexpr std::uint32_t kStops = 65537;
  model::Feed feed;
  feed.feed_count = 1;
  for (std::uint32_t s = 0; s < kStops; ++s) feed.stops.push_back(stop(0, std::to_string(s)));
  feed.routes = {route(0, "R", std::nullopt)};
  // The feed's trip covers stops 0 and 1 only, while the built pattern covers all 65537 stops.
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
  // The network is put together by hand from the builder's timetable rather than through
  // make_network.
  TransportNetwork net(std::move(feed), std::move(build), Transfers::empty(kStops), std::move(maps));
  auto encoded = na::encode_artifact(net, std::nullopt, std::nullopt);
  // Encoding fails on its own, before any file exists.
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
  add_transfer_sets(*net, "bicycle");
  const std::string path = temp_path("pelmor-records");
  auto encoded = na::encode_artifact(*net, std::nullopt, std::nullopt);
  // Written with the plain version, since this network has no restrictions.
  ASSERT_TRUE(art::write_container(path, art::kNetworkMagic, art::kNetworkVersion, encoded->first, encoded->second));
  // The decoded artifact is the baseline from which each case edits its own copy.
  const na::Artifact good = na::load_owned(path, art::Verify::Default)->artifact;
  std::filesystem::remove(path);
  // The baseline must pass, or every case below would fail for an unrelated reason.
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
         // Appends a transfer to stop 40 and sets the last offset to 1.
         a.transfers.transfers.push_back({pelmor_core::timetable::StopIdx(40), 1, 1.0});
         a.transfers.offsets.back() = 1;
       }},
      {"tbtr trip", [](na::Artifact& a) { a.tbtr_time_transfers->set.trip_offsets.push_back(99); }},
      {"tbtr target",
       [](na::Artifact& a) {
         auto& s = a.tbtr_time_transfers->set;
         // Appends a transfer entry aimed at trip 77 and moves every slot offset after the first
         // by one.
         s.transfers.push_back({77, 0});
         for (std::size_t k = 1; k < s.slot_offsets.size(); ++k) s.slot_offsets[k] += 1;
       }},
      {"feed stop", [](na::Artifact& a) { a.feed.stops.pop_back(); }},
      {"calendar rows", [](na::Artifact& a) { a.services.patterns.pop_back(); }},
      {"rental offsets", [](na::Artifact& a) { a.mode_transfers->transfers.offsets.back() += 1; }},
      {"rental target",
       [](na::Artifact& a) { a.mode_transfers->transfers.transfers[0].to = pelmor_core::timetable::StopIdx(50); }},
      {"rental budget", [](na::Artifact& a) { a.mode_transfers->budget = std::nan(""); }},
      {"rental metres list", [](na::Artifact& a) { a.mode_transfers->edge_ride_meters.pop_back(); }},
      {"rental flag list", [](na::Artifact& a) { a.mode_transfers->edge_is_rental.push_back(0); }},
      {"token key", [](na::Artifact& a) { a.mode_transfers->tokens[0].first.second = 40; }},
      {"token pickup", [](na::Artifact& a) { a.mode_transfers->tokens[0].second.pickup_stop = 40; }},
      {"token order", [](na::Artifact& a) { std::swap(a.mode_transfers->tokens[0], a.mode_transfers->tokens[1]); }},
      {"token seconds", [](na::Artifact& a) { a.mode_transfers->tokens[0].second.post_walk_seconds += 1; }},
      {"token off its edge",
       [](na::Artifact& a) {
         // The token's key becomes 0 to 0, a pair that none of the three rental edges has.
         a.mode_transfers->tokens[0].first = {0, 0};
       }},
      {"flag without token", [](na::Artifact& a) { a.mode_transfers->edge_is_rental[0] = 1; }},
      {"token without flag", [](na::Artifact& a) { a.mode_transfers->edge_is_rental[1] = 0; }},
      {"rental metres", [](na::Artifact& a) { a.mode_transfers->edge_ride_meters[1] += 1.0; }},
      {"walk metres", [](na::Artifact& a) { a.mode_transfers->edge_ride_meters[0] = 5.0; }},
      {"carriage offsets", [](na::Artifact& a) { a.carriage_transfers->transfers.offsets[1] = 9; }},
      {"carriage target",
       [](na::Artifact& a) { a.carriage_transfers->transfers.transfers[2].to = pelmor_core::timetable::StopIdx(50); }},
      {"carriage budget", [](na::Artifact& a) { a.carriage_transfers->budget = -1.0; }},
      {"carriage ride list", [](na::Artifact& a) { a.carriage_transfers->ride_edges.pop_back(); }},
      {"carriage metres list", [](na::Artifact& a) { a.carriage_transfers->ride_meters.push_back(0.0); }},
      {"walk with metres", [](na::Artifact& a) { a.carriage_transfers->ride_meters[0] = 3.0; }},
      {"ride metres", [](na::Artifact& a) { a.carriage_transfers->ride_meters[1] = std::nan(""); }},
  };
  for (const auto& [name, edit] : cases) {
    // Each case edits a fresh copy, so only one edit is ever checked at a time.
    na::Artifact bad = good;
    edit(bad);
    EXPECT_FALSE(na::payload_records_consistent(bad)) << name;
  }
}

// A loaded restricted payload with its restrictions put back into the
// stored record, as decoding gives them before the load adopts them.
na::Artifact decoded_restrictions(const TransportNetwork& net) {
  const std::string path = temp_path("pelmor-restriction-records");
  write_artifact(net, path);
  auto loaded = na::load_owned(path, art::Verify::Default);
  std::filesystem::remove(path);
  EXPECT_TRUE(loaded);
  na::Artifact a = std::move(loaded->artifact);
  na::StoredRestrictions s;
  // The restriction record gets the timetable's board and alight words as they stand.
  s.board_bits = a.timetable.board_bits;
  s.alight_bits = a.timetable.alight_bits;
  for (std::size_t t = 0; t < a.feed.trips.size(); ++t)
    for (std::size_t k = 0; k < a.feed.trips.stop_time_count(t); ++k) {
      const model::StopTime st = a.feed.trips.stop_time(t, k);
      const std::uint8_t flags = (st.no_pickup ? na::kNoPickup : 0) | (st.no_drop_off ? na::kNoDropOff : 0);
      // Each flagged stop time is listed by trip and position, trip by trip and position by
      // position in order.
      if (flags) s.stop_times.push_back({std::uint32_t(t), std::uint32_t(k), flags});
    }
  a.restrictions = std::move(s);
  return a;
}

// One bad word, bit, stop time or order per part of the restriction record.
TEST(NetworkArtifact, RestrictionRecordsAreChecked) {
  const na::Artifact good = decoded_restrictions(*make_network(restricted_feed()));
  // The copied trip's three flags (no pickup at S2 and S6, no drop-off at S4) are the only ones in
  // the feed.
  ASSERT_EQ(good.restrictions->stop_times.size(), 3u);
  ASSERT_TRUE(na::payload_records_consistent(good));
  using Edit = std::function<void(na::StoredRestrictions&)>;
  const std::vector<std::pair<const char*, Edit>> cases = {
      {"board words", [](na::StoredRestrictions& s) { s.board_bits.push_back(0); }},
      {"alight words", [](na::StoredRestrictions& s) { s.alight_bits.clear(); }},
      {"board bit past the last pattern stop", [](na::StoredRestrictions& s) { s.board_bits.back() |= 1ull << 63; }},
      {"alight bit past the last pattern stop", [](na::StoredRestrictions& s) { s.alight_bits.back() |= 1ull << 20; }},
      {"trip", [](na::StoredRestrictions& s) { s.stop_times.back().trip = 3; }},
      {"position", [](na::StoredRestrictions& s) { s.stop_times.back().position = 6; }},
      {"no flag", [](na::StoredRestrictions& s) { s.stop_times[0].flags = 0; }},
      {"unknown flag", [](na::StoredRestrictions& s) { s.stop_times[0].flags = 4; }},
      {"order", [](na::StoredRestrictions& s) { std::swap(s.stop_times[0], s.stop_times[1]); }},
      {"repeat", [](na::StoredRestrictions& s) { s.stop_times[1] = s.stop_times[0]; }},
  };
  for (const auto& [name, edit] : cases) {
    na::Artifact bad = good;
    // Only the restriction record is edited; the rest of the artifact stays the baseline.
    edit(*bad.restrictions);
    EXPECT_FALSE(na::payload_records_consistent(bad)) << name;
  }
}

}  // namespace

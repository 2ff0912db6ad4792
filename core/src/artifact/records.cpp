// Readers of the engine's persisted records.
#include "pelmor_core/artifact/records.hpp"

namespace pelmor_core::artifact {

namespace {

// Reads a u32 sequence and copies its bytes into an IdxVector whose element is also 4 bytes, which
// the static_assert enforces. The copy is skipped for an empty sequence.
template <class I, class T>
IdxVector<I, T> idx_words(Reader& r) {
  static_assert(sizeof(T) == 4);
  std::vector<std::uint32_t> raw = r.raw_sequence<std::uint32_t>();
  IdxVector<I, T> out(raw.size());
  if (!raw.empty()) std::memcpy(static_cast<void*>(out.data()), raw.data(), raw.size() * 4);
  return out;
}

}  // namespace

// Each call consumes the next value from r, so the order of these reads is the stored record
// layout.
timetable::Timetable read_timetable(Reader& r) {
  using namespace timetable;
  Timetable t;
  t.stop_count = r.u32();
  t.pattern_stop_offsets = r.raw_sequence<std::uint32_t>();
  t.pattern_stops = r.raw_sequence<StopIdx>();
  t.pattern_trip_offsets = r.raw_sequence<std::uint32_t>();
  t.pattern_stop_time_base = idx_words<PatternIdx, std::uint32_t>(r);
  t.stop_times = r.raw_sequence<StopTime>();
  t.trip_pattern = idx_words<TripIdx, PatternIdx>(r);
  t.trip_source = idx_words<TripIdx, std::uint32_t>(r);
  t.trip_tag = idx_words<TripIdx, ServiceIdx>(r);
  t.pattern_tag = idx_words<PatternIdx, RouteIdx>(r);
  t.stop_pattern_offsets = r.raw_sequence<std::uint32_t>();
  t.stop_patterns = r.sequence<PatternStop>([](Reader& rr) {
    PatternStop ps;
    ps.pattern = PatternIdx(rr.u32());
    ps.position = rr.u16();
    return ps;
  });
  // The stored form has no boarding restrictions: every position allows both.
  const std::size_t total = t.pattern_stops.size();
  // There is one bit per pattern stop, and the bits past the last position stay clear. For
  // example, 130 stops give 3 words, and the last is 0b11 because 130 % 64 = 2.
  t.board_bits.assign((total + 63) / 64, ~std::uint64_t{0});
  if (total % 64 != 0) t.board_bits.back() = (std::uint64_t(1) << (total % 64)) - 1;
  t.alight_bits = t.board_bits;
  // There is one zero flag per pattern (pattern_tag has one entry per pattern), and the restricted
  // count matches these all-zero flags.
  t.pattern_restricted = IdxVector<PatternIdx, std::uint8_t>(t.pattern_tag.size(), 0);
  t.restricted_count = 0;
  return t;
}

transfers::Transfers read_transfers(Reader& r) {
  transfers::Transfers t;
  t.offsets = r.raw_sequence<std::uint32_t>();
  t.transfers = r.raw_sequence<transfers::Transfer>();
  t.pristine = false;
  return t;
}

geometry::TripGeometry read_trip_geometry(Reader& r) {
  geometry::TripGeometry g;
  g.trip_offsets = r.raw_sequence<std::uint32_t>();
  g.cumulative_meters = r.raw_sequence<float>();
  // Each provenance is stored as a variant index bounded by kDistanceProvenanceCount.
  g.provenance = r.sequence<geometry::DistanceProvenance>(
      [](Reader& rr) { return geometry::DistanceProvenance(rr.variant(geometry::kDistanceProvenanceCount)); });
  return g;
}

geometry::LegGeometry read_leg_geometry(Reader& r) {
  geometry::LegGeometry g;
  g.polyline_offsets = r.raw_sequence<std::uint32_t>();
  g.longitudes = r.raw_sequence<double>();
  g.latitudes = r.raw_sequence<double>();
  g.measures = r.raw_sequence<double>();
  g.trip_polylines = r.raw_sequence<std::uint32_t>();
  g.position_offsets = r.raw_sequence<std::uint32_t>();
  g.stop_positions = r.raw_sequence<double>();
  return g;
}

ch::ContractionHierarchy read_hierarchy(Reader& r) {
  ch::ContractionHierarchy h;
  h.rank = r.raw_sequence<std::uint32_t>();
  h.up_offsets = r.raw_sequence<std::uint32_t>();
  h.up_heads = r.raw_sequence<std::uint32_t>();
  h.up_metres = r.raw_sequence<double>();
  h.up_via = r.raw_sequence<std::uint32_t>();
  // The fingerprint is read last. validate_walking_hierarchy can compare it with the walking
  // graph's adjacency fingerprint.
  h.fingerprint = r.u64();
  return h;
}

std::vector<streets::graph::StoredLink> read_links(Reader& r) { return r.raw_sequence<streets::graph::StoredLink>(); }

// The two-word key is read first, then the token fields in their stored order.
KeyedToken read_keyed_token(Reader& r) {
  KeyedToken out;
  out.first.first = r.u32();
  out.first.second = r.u32();
  mode_transfers::RentalToken& t = out.second;
  t.pickup_stop = r.u32();
  t.drop_stop = r.u32();
  t.ride_seconds = r.u32();
  t.ride_network_m = r.f64();
  t.ride_total_m = r.f64();
  t.pre_walk_seconds = r.u32();
  t.post_walk_seconds = r.u32();
  return out;
}

routers::tbtr::set::TransferSet read_transfer_set(Reader& r) {
  routers::tbtr::set::TransferSet s;
  s.trip_offsets = r.raw_sequence<std::uint32_t>();
  s.slot_offsets = r.raw_sequence<std::uint32_t>();
  s.transfers = r.sequence<routers::tbtr::set::TripTransfer>([](Reader& rr) {
    routers::tbtr::set::TripTransfer t;
    t.trip = rr.u32();
    t.position = rr.u16();
    return t;
  });
  return s;
}

}  // namespace pelmor_core::artifact

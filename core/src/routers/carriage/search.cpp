// The two-plane carriage search: round by round over both possession
// planes, with parking, rides of the vehicle and walks, and chain rebuilding.
#include "pelmor_core/routers/carriage/search.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::carriage {

namespace {

using timetable::PatternIdx;
using timetable::TripIdx;
using Kind = CarriageLabel::Kind;

// Seconds in a day; previous-day trip times are shifted by this onto the query day.
constexpr std::uint32_t kDay = 86400;

// a + b, none when it overflows or equals kUnreached.
std::optional<std::uint32_t> add(std::uint32_t a, std::uint32_t b) {
  // Computed in 64 bits: 100 + 50 gives 150, while any sum reaching kUnreached gives none, so a
  // real time never equals kUnreached.
  const std::uint64_t t = std::uint64_t(a) + b;
  if (t >= kUnreached) return std::nullopt;
  return static_cast<std::uint32_t>(t);
}

// A service index past the end of the list counts as not running.
bool runs(const std::vector<bool>& services, timetable::ServiceIdx s) {
  return s.value < services.size() && services[s.value];
}

// A pending improvement of one plane, gathered in a list and applied later, so the order in which
// candidates are applied can be chosen.
struct Candidate {
  std::uint32_t stop = 0;
  std::uint32_t time = 0;
  CarriageLabel label;
};

CarriageLabel labelled(Kind kind) {
  CarriageLabel l;
  l.kind = kind;
  return l;
}
CarriageLabel access_label() { return labelled(Kind::Access); }
CarriageLabel park_label() { return labelled(Kind::Park); }
CarriageLabel ride_label(const RideRecord& r) {
  CarriageLabel l = labelled(Kind::Ride);
  l.ride = r;
  return l;
}
// after is the ride that ended at from, if any; ride_edge marks a carrying edge that rides the
// vehicle; parked marks that the vehicle was left at from before the walk. reconstruct reads all
// three.
CarriageLabel transfer_label(const std::optional<RideRecord>& after, std::uint32_t from, std::uint32_t seconds,
                             bool ride_edge, bool parked) {
  CarriageLabel l = labelled(Kind::Transfer);
  l.ride_edge = ride_edge;
  l.parked = parked;
  l.from = from;
  l.seconds = seconds;
  if (after) {
    l.has_after_ride = true;
    l.ride = *after;
  }
  return l;
}

// One plane's per-round ride arrivals.
struct RideTable {
  // The earliest ride arrival of the current round per stop, kept whether or not it improves the
  // plane; the transfers of round() start from these, not from the plane rows.
  std::vector<std::uint32_t> arrival;
  std::vector<RideRecord> record;
  // Stops set this round, so that reset() clears only those.
  std::vector<std::uint32_t> touched;

  void reset() {
    for (const std::uint32_t s : touched) arrival[s] = kUnreached;
    touched.clear();
  }
};

class Runner {
 public:
  // first_position_ uses kUnreached to mean the pattern is not queued; previous_runs_ stays false
  // when no previous-day service runs, which turns off all previous-day boarding.
  Runner(const CarriageContext& c, const CarriageRequest& r, CarriageSearch& out)
      : c_(c), tt_(*c.timetable), r_(r), out_(out), n_(tt_.stop_count) {
    seed_flag_.assign(n_, 0);
    for (RideTable& t : rides_) {
      t.arrival.assign(n_, kUnreached);
      t.record.assign(n_, RideRecord{});
    }
    first_position_.assign(tt_.pattern_count(), kUnreached);
    previous_runs_ =
        std::find(c.previous_services->begin(), c.previous_services->end(), true) != c.previous_services->end();
  }

  // Round k boards from round k - 1 of each plane; the loop ends early once a round improves
  // neither plane.
  void run() {
    round_zero();
    for (std::size_t k = 1; k <= out_.rounds; ++k) {
      if (!round(k)) break;
    }
  }

 private:
  Plane& plane(std::size_t p) { return out_.planes[p]; }

  void round_zero() {
    Plane& C = plane(kCarrying);
    Plane& F = plane(kFree);
    // Each seed reaches its stop at departure plus offset; the no-park-walk flag is recorded only
    // when the seed improves the stop.
    for (const auto& [s, offset, no_park_walk] : r_.carrying_seeds) {
      const auto t = add(r_.departure, offset);
      if (t && C.improve(0, s.value, *t, access_label())) seed_flag_[s.value] = no_park_walk;
    }
    for (const auto& [s, offset] : r_.free_seeds) {
      const auto t = add(r_.departure, offset);
      if (t) F.improve(0, s.value, *t, access_label());
    }
    parked_.clear();
    // At round 0 every reached park stop in the Carrying plane is reached in the Free plane at the
    // same time; walking on from it is queued unless its seed forbade that.
    for (std::uint32_t s = 0; s < n_; ++s) {
      const std::uint32_t a = C.arrival(0, s);
      if (!c_.park[s] || a == kUnreached) continue;
      F.improve(0, s, a, park_label());
      if (!seed_flag_[s]) parked_.emplace_back(s, a);
    }
    candidates_.clear();
    // These walks carry no ride and the parked mark, so reconstruct puts a park leg before them.
    for (const auto& [s, t] : parked_) walk_from(s, t, std::nullopt, true);
    apply(F, 0);
  }

  // Walking footpaths from s at t into the candidate list.
  void walk_from(std::uint32_t s, std::uint32_t t, const std::optional<RideRecord>& after, bool parked) {
    for (const auto& f : c_.walking->from_stop(StopIdx(s))) {
      const auto t2 = add(t, f.seconds);
      if (t2) candidates_.push_back({f.to.value, *t2, transfer_label(after, s, f.seconds, false, parked)});
    }
  }

  void apply(Plane& p, std::size_t k) {
    for (const Candidate& x : candidates_) p.improve(k, x.stop, x.time, x.label);
    candidates_.clear();
  }

  // Ride tables are reset, both planes are scanned for transit, then come Carrying transfers,
  // parking and Free walks, each reading arrivals made earlier in the round.
  bool round(std::size_t k) {
    for (RideTable& t : rides_) t.reset();
    for (std::size_t pi = 0; pi < 2; ++pi) scan_plane(pi, k);

    Plane& C = plane(kCarrying);
    Plane& F = plane(kFree);
    // Carrying transfers from each ride arrival: rides of the vehicle first.
    RideTable& cr = rides_[kCarrying];
    candidates_.clear();
    // The edges of stop s take the ride_edge flags from offsets[s] onward, one flag per edge.
    for (const std::uint32_t s : cr.touched) {
      const std::uint32_t t = cr.arrival[s];
      const std::size_t base = c_.carrying->offsets[s];
      const auto edges = c_.carrying->from_stop(StopIdx(s));
      for (std::size_t e = 0; e < edges.size(); ++e) {
        const auto t2 = add(t, edges[e].seconds);
        if (t2)
          candidates_.push_back(
              {edges[e].to.value, *t2,
               transfer_label(cr.record[s], s, edges[e].seconds, c_.ride_edge[base + e] != 0, false)});
      }
    }
    // Ride-edge candidates go first because improve needs a strictly earlier time: at equal times
    // the ride edge's label stays, which the park-and-walk step below looks for. Example: a ride
    // edge and another edge both reach stop 7 at 900; the ride edge's label is kept.
    for (const Candidate& x : candidates_)
      if (x.label.ride_edge) C.improve(k, x.stop, x.time, x.label);
    for (const Candidate& x : candidates_)
      if (!x.label.ride_edge) C.improve(k, x.stop, x.time, x.label);
    candidates_.clear();

    // Parking wherever the Carrying plane improved this round.
    parked_.clear();
    // arrival(k, s) is set only by an improvement in round k, so only stops improved this round
    // are parked.
    for (std::uint32_t s = 0; s < n_; ++s) {
      const std::uint32_t a = C.arrival(k, s);
      if (!c_.park[s] || a == kUnreached) continue;
      F.improve(k, s, a, park_label());
      parked_.emplace_back(s, a);
    }

    // Free walks: from the Free plane's ride arrivals, then park-and-walk.
    RideTable& fr = rides_[kFree];
    // Free ride arrivals walk on without parking; Carrying ride arrivals at park stops park and
    // walk, keeping the ride as after so that reconstruct rebuilds it.
    for (const std::uint32_t s : fr.touched) walk_from(s, fr.arrival[s], fr.record[s], false);
    for (const std::uint32_t s : cr.touched)
      if (c_.park[s]) walk_from(s, cr.arrival[s], cr.record[s], true);
    // A stop reached by riding the vehicle may be parked and left on foot; other carrying labels
    // give no walk here.
    for (const auto& [s, t] : parked_) {
      const CarriageLabel& l = C.label(k, s);
      if (l.kind == Kind::Transfer && l.ride_edge) walk_from(s, t, std::nullopt, true);
    }
    apply(F, k);
    // marked now holds the stops improved in round k, which the next round scans.
    return !C.marked.empty() || !F.marked.empty();
  }

  // The stops marked in round k - 1 are taken and unmarked; each pattern through them is queued
  // once, at the lowest position of any of those stops, and sorting the patterns fixes the scan
  // order.
  void scan_plane(std::size_t pi, std::size_t k) {
    Plane& P = plane(pi);
    taken_.swap(P.marked);
    P.marked.clear();
    patterns_.clear();
    for (const std::uint32_t s : taken_) {
      P.is_marked[s] = 0;
      for (const auto& ps : tt_.patterns_of(StopIdx(s))) {
        std::uint32_t& first = first_position_[ps.pattern.value];
        if (first == kUnreached) patterns_.push_back(ps.pattern.value);
        first = std::min(first, ps.position);
      }
    }
    taken_.clear();
    std::sort(patterns_.begin(), patterns_.end());
    candidates_.clear();
    for (const std::uint32_t p : patterns_) {
      scan_pattern(pi, k, PatternIdx(p), first_position_[p]);
      // Resetting to kUnreached leaves first_position_ ready for the next scan.
      first_position_[p] = kUnreached;
    }
    RideTable& rt = rides_[pi];
    // Every candidate here is a ride.
    for (const Candidate& x : candidates_) {
      if (x.time < rt.arrival[x.stop]) {
        if (rt.arrival[x.stop] == kUnreached) rt.touched.push_back(x.stop);
        rt.arrival[x.stop] = x.time;
        if (x.label.kind == Kind::Ride) rt.record[x.stop] = x.label.ride;
      }
      P.improve(k, x.stop, x.time, x.label);
    }
    candidates_.clear();
  }

  // The trip ridden so far along the pattern and the position it was boarded at; a trip of
  // kUnreached means none.
  struct Held {
    std::uint32_t trip = kUnreached;
    std::uint16_t board = 0;
  };

  // The earliest trip of p departing at i at or after t that runs (and in
  // the Carrying plane takes the vehicle aboard); kUnreached for none.
  std::uint32_t earliest(std::size_t pi, PatternIdx p, std::uint32_t i, std::uint32_t t,
                         const std::vector<bool>& services) const {
    const std::uint32_t first = tt_.first_trip(p).value, end = tt_.end_trip(p).value;
    const auto catchable = [&](std::uint32_t trip) {
      return runs(services, tt_.trip_tag[TripIdx(trip)]) && (pi == kFree || c_.aboard[trip] != 0);
    };
    const auto departure = [&](std::uint32_t trip) { return tt_.stop_time(p, TripIdx(trip), i).departure; };
    // For an ordered pattern, departures at i never decrease from trip to trip, so a binary search
    // finds the first trip leaving at or after t and the forward scan skips trips that do not run
    // or do not take the vehicle. Otherwise every trip is checked and ties keep the lower trip
    // index.
    if (c_.pattern_order[p.value]) {
      std::uint32_t lo = first, hi = end;
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (departure(mid) < t)
          lo = mid + 1;
        else
          hi = mid;
      }
      for (std::uint32_t trip = lo; trip < end; ++trip)
        if (catchable(trip)) return trip;
      return kUnreached;
    }
    std::uint32_t found = kUnreached;
    for (std::uint32_t trip = first; trip < end; ++trip)
      if (departure(trip) >= t && catchable(trip) && (found == kUnreached || departure(trip) < departure(found)))
        found = trip;
    return found;
  }

  void board(std::size_t pi, PatternIdx p, std::uint32_t i, std::uint32_t t, Held& held,
             const std::vector<bool>& services) {
    // Any trip found leaves at or after t, later than the held trip, so switching cannot help.
    if (held.trip != kUnreached && tt_.stop_time(p, TripIdx(held.trip), i).departure < t) return;
    const std::uint32_t found = earliest(pi, p, i, t, services);
    if (found == kUnreached) return;
    // Switch only to a strictly earlier departure at i.
    if (held.trip != kUnreached &&
        tt_.stop_time(p, TripIdx(found), i).departure >= tt_.stop_time(p, TripIdx(held.trip), i).departure)
      return;
    held = {found, static_cast<std::uint16_t>(i)};
  }

  void scan_pattern(std::size_t pi, std::size_t k, PatternIdx p, std::uint32_t i0) {
    const Plane& P = plane(pi);
    const auto stops = tt_.stops_of(p);
    const auto last = static_cast<std::uint32_t>(stops.size() - 1);
    Held today, yesterday;
    // Alighting comes before boarding at each position, so a trip boarded at i is alighted only
    // further on.
    for (std::uint32_t i = i0; i <= last; ++i) {
      const std::uint32_t s = stops[i].value;
      if (tt_.may_alight(p, i)) {
        if (today.trip != kUnreached)
          candidates_.push_back({s, tt_.stop_time(p, TripIdx(today.trip), i).arrival,
                                 ride_label({today.trip, today.board, static_cast<std::uint16_t>(i), 0})});
        if (yesterday.trip != kUnreached) {
          const std::uint32_t a = tt_.stop_time(p, TripIdx(yesterday.trip), i).arrival;
          // A previous-day arrival is moved onto today by subtracting kDay, floored at 0, and the
          // record keeps kDay as its day offset: 87600 becomes 1200.
          candidates_.push_back({s, a > kDay ? a - kDay : 0,
                                 ride_label({yesterday.trip, yesterday.board, static_cast<std::uint16_t>(i), kDay})});
        }
      }
      // No boarding at the last stop.
      if (i == last) break;
      // Boarding reads the previous round, so each round adds one transit trip.
      const std::uint32_t t = P.arrival(k - 1, s);
      if (t == kUnreached || !tt_.may_board(p, i)) continue;
      board(pi, p, i, t, today, *c_.services);
      // On the previous day's clock the arrival is t + kDay, e.g. 600 becomes 87000; skipped when
      // the sum would reach kUnreached or no previous-day service runs.
      if (previous_runs_ && std::uint64_t(t) + kDay <= kUnreached - 1)
        board(pi, p, i, t + kDay, yesterday, *c_.previous_services);
    }
  }

  const CarriageContext& c_;
  const Timetable& tt_;
  const CarriageRequest& r_;
  CarriageSearch& out_;
  std::uint32_t n_;
  bool previous_runs_ = false;
  std::vector<std::uint8_t> seed_flag_;
  RideTable rides_[2];
  std::vector<Candidate> candidates_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parked_;
  std::vector<std::uint32_t> taken_, patterns_, first_position_;
};

CarriageLeg leg_of(CarriageLeg::Kind kind) {
  CarriageLeg leg;
  leg.kind = kind;
  return leg;
}

}  // namespace

// A pattern keeps flag 1 when, at every position, each trip departs no earlier than the trip
// before it; the first decrease clears the flag and ends that pattern's check, and patterns with
// one trip or none stay 1.
std::vector<std::uint8_t> pattern_order(const Timetable& tt) {
  std::vector<std::uint8_t> out(tt.pattern_count(), 1);
  for (const PatternIdx p : tt.patterns()) {
    const std::uint32_t n = tt.pattern_stop_count(p);
    const std::uint32_t first = tt.first_trip(p).value, end = tt.end_trip(p).value;
    for (std::uint32_t trip = first + 1; trip < end && out[p.value]; ++trip)
      for (std::uint32_t i = 0; i < n; ++i)
        if (tt.stop_time(p, TripIdx(trip), i).departure < tt.stop_time(p, TripIdx(trip - 1), i).departure) {
          out[p.value] = 0;
          break;
        }
  }
  return out;
}

// One row more than rounds for round 0; arrivals hold what each round set, best the minimum over
// that round and all before it.
Plane Plane::make(std::size_t stops, std::size_t rounds) {
  Plane p;
  p.stops = stops;
  p.rows = rounds + 1;
  p.arrivals.assign(p.rows * stops, kUnreached);
  p.best.assign(p.rows * stops, kUnreached);
  p.labels.assign(p.rows * stops, CarriageLabel{});
  p.is_marked.assign(stops, 0);
  p.marked.reserve(stops);
  return p;
}

// Accepts only a time strictly earlier than best at that round, then lowers best in that row and
// every later one, keeping it a running minimum: with best 500 in rows 1 and 2, improving round 1
// with 450 sets both to 450. Each stop enters marked once.
bool Plane::improve(std::size_t round, std::uint32_t stop, std::uint32_t time, const CarriageLabel& label) {
  check_invariant(round < rows && stop < stops, "carriage entry out of range");
  if (time >= best[round * stops + stop]) return false;
  arrivals[round * stops + stop] = time;
  for (std::size_t r = round; r < rows; ++r) {
    std::uint32_t& b = best[r * stops + stop];
    if (time < b) b = time;
  }
  labels[round * stops + stop] = label;
  if (!is_marked[stop]) {
    is_marked[stop] = 1;
    marked.push_back(stop);
  }
  return true;
}

// Best at the last row is the earliest arrival over all rounds.
std::vector<std::optional<std::uint32_t>> CarriageSearch::arrivals(std::size_t plane) const {
  check_invariant(plane < 2, "carriage plane out of range");
  const Plane& p = planes[plane];
  check_invariant(p.rows > 0, "a search always has a round");
  std::vector<std::optional<std::uint32_t>> out(p.stops);
  for (std::uint32_t s = 0; s < p.stops; ++s) {
    const std::uint32_t b = p.best_at(p.rows - 1, s);
    if (b != kUnreached) out[s] = b;
  }
  return out;
}

// The lowest round up to round whose own arrival equals best, i.e. the fewest rounds giving that
// time.
std::optional<std::size_t> CarriageSearch::achieving_round(std::size_t plane, std::size_t round,
                                                           std::uint32_t stop) const {
  check_invariant(plane < 2, "carriage plane out of range");
  const Plane& p = planes[plane];
  check_invariant(round < p.rows && stop < p.stops, "carriage entry out of range");
  const std::uint32_t b = p.best_at(round, stop);
  if (b == kUnreached) return std::nullopt;
  for (std::size_t r = 0; r <= round; ++r)
    if (p.arrival(r, stop) == b) return r;
  return std::nullopt;
}

// Follows labels back from (plane, round, stop) to an access label, pushing legs last-first and
// reversing at the end. Rides step back one round to the boarding stop; parks switch to the
// Carrying plane at the same stop and round; transfers continue at their source, stepping back a
// round only through an attached ride.
std::vector<CarriageLeg> CarriageSearch::reconstruct(const Timetable& tt, std::size_t plane, std::size_t round,
                                                     std::uint32_t stop) const {
  check_invariant(plane < 2, "carriage plane out of range");
  std::vector<CarriageLeg> legs;
  const auto transit = [&](const RideRecord& r, std::uint32_t alight_stop, bool aboard) {
    const TripIdx trip(r.trip);
    const PatternIdx p = tt.trip_pattern[trip];
    // Previous-day times are moved onto the query day with the same floor at 0 as in the search.
    const auto floor_sub = [&](std::uint32_t t) { return t > r.day_offset ? t - r.day_offset : 0u; };
    CarriageLeg leg = leg_of(CarriageLeg::Kind::Transit);
    // Transit legs are flagged when ridden in the Carrying plane.
    leg.flag = aboard;
    leg.board = r.board;
    leg.alight = r.alight;
    leg.trip = r.trip;
    leg.stop = tt.stops_of(p)[r.board].value;
    leg.to = alight_stop;
    leg.departure = floor_sub(tt.stop_time(p, trip, r.board).departure);
    leg.arrival = floor_sub(tt.stop_time(p, trip, r.alight).arrival);
    legs.push_back(leg);
    return leg.stop;
  };
  for (;;) {
    const Plane& p = planes[plane];
    check_invariant(round < p.rows && stop < p.stops, "carriage entry out of range");
    const std::uint32_t a = p.arrival(round, stop);
    const CarriageLabel& l = p.label(round, stop);
    switch (l.kind) {
      case Kind::Unreached:
        invariant_failed("carriage reconstruction hit an unreached label");
      case Kind::Access: {
        CarriageLeg leg = leg_of(CarriageLeg::Kind::Access);
        leg.stop = stop;
        leg.departure = leg.arrival = a;
        leg.plane = plane;
        legs.push_back(leg);
        std::reverse(legs.begin(), legs.end());
        return legs;
      }
      case Kind::Ride: {
        check_invariant(round > 0, "a ride label has a round before it");
        stop = transit(l.ride, stop, plane == kCarrying);
        --round;
        break;
      }
      case Kind::Park: {
        CarriageLeg leg = leg_of(CarriageLeg::Kind::Park);
        leg.stop = stop;
        leg.departure = leg.arrival = a;
        legs.push_back(leg);
        plane = kCarrying;
        break;
      }
      case Kind::Transfer: {
        CarriageLeg leg = leg_of(CarriageLeg::Kind::Transfer);
        leg.flag = l.ride_edge;
        leg.stop = l.from;
        leg.to = stop;
        // The transfer left at its arrival minus its seconds, e.g. 900 - 240 = 660.
        leg.departure = a - l.seconds;
        leg.arrival = a;
        legs.push_back(leg);
        // A parked walk is preceded by a park at its source, and the chain continues in the
        // Carrying plane.
        if (l.parked) {
          CarriageLeg park = leg_of(CarriageLeg::Kind::Park);
          park.stop = l.from;
          park.departure = park.arrival = a - l.seconds;
          legs.push_back(park);
          plane = kCarrying;
        }
        if (l.has_after_ride) {
          check_invariant(round > 0, "a ride label has a round before it");
          stop = transit(l.ride, l.from, plane == kCarrying);
          --round;
        } else {
          stop = l.from;
        }
        break;
      }
    }
  }
}

// Estimated bytes of both planes and the runner's per-stop vectors, for the out-of-memory report.
// max_transfers + 2 rows match Plane::make with max_transfers + 1 rounds, e.g. 3 transfers give 5
// rows; each cell holds arrival, best and a label, each stop a mark byte and a marked slot.
std::size_t search_bytes(std::size_t stops, std::uint8_t max_transfers) {
  const std::size_t rows = std::size_t(max_transfers) + 2;
  const std::size_t per_plane = rows * stops * (2 * sizeof(std::uint32_t) + sizeof(CarriageLabel)) +
                                stops * (sizeof(std::uint8_t) + sizeof(std::uint32_t));
  const std::size_t working = stops * (sizeof(std::uint8_t) + 2 * (sizeof(std::uint32_t) * 2 + sizeof(RideRecord)));
  return 2 * per_plane + working;
}

std::expected<CarriageSearch, CarriageOutOfMemory> search(const CarriageContext& context,
                                                          const CarriageRequest& request) {
  check_invariant(context.ride_edge.size() == context.carrying->size(), "one ride flag per carrying edge");
  check_invariant(context.aboard.size() == context.timetable->trip_count(), "one aboard flag per trip");
  check_invariant(context.park.size() == context.timetable->stop_count, "one park flag per stop");
  check_invariant(context.pattern_order.size() == context.timetable->pattern_count(), "one order flag per pattern");
  try {
    CarriageSearch out;
    // One round per transit trip, and max_transfers transfers allow one trip more.
    out.rounds = std::size_t(request.max_transfers) + 1;
    const std::size_t n = context.timetable->stop_count;
    out.planes[kCarrying] = Plane::make(n, out.rounds);
    out.planes[kFree] = Plane::make(n, out.rounds);
    Runner(context, request, out).run();
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CarriageOutOfMemory{search_bytes(context.timetable->stop_count, request.max_transfers)});
  }
}

}  // namespace pelmor_core::routers::carriage

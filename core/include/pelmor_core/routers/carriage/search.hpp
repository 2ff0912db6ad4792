#pragma once
// Earliest arrivals for a traveller who starts with a vehicle of their own:
// two possession planes (Carrying, Free) searched round by round, parking
// as the one way from the first to the second, and chains rebuilt per entry.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::carriage {

using timetable::StopIdx;
using timetable::Timetable;
using transfers::Transfers;

inline constexpr std::uint32_t kUnreached = 4294967295u;
inline constexpr std::size_t kCarrying = 0;
inline constexpr std::size_t kFree = 1;

// One origin's query.  Seeds are (stop, seconds after the departure[,
// no_park_walk]); max_transfers + 1 ride rounds are run.
struct CarriageRequest {
  std::vector<std::tuple<StopIdx, std::uint32_t, bool>> carrying_seeds;
  std::vector<std::pair<StopIdx, std::uint32_t>> free_seeds;
  std::uint32_t departure = 0;
  std::uint8_t max_transfers = 0;
};

// What every search of a query reads, shared read-only.
struct CarriageContext {
  const Timetable* timetable = nullptr;
  const Transfers* walking = nullptr;
  const Transfers* carrying = nullptr;          // the carriage set, or `walking`
  std::span<const std::uint8_t> ride_edge;      // per edge of `carrying`
  std::span<const std::uint8_t> aboard;         // per trip
  std::span<const std::uint8_t> park;           // per stop
  std::span<const std::uint8_t> pattern_order;  // per pattern: departures never fall from trip to trip
  const std::vector<bool>* services = nullptr;
  const std::vector<bool>* previous_services = nullptr;
};

// Per pattern, whether its trips' departures never decrease in trip order
// at any position (so the earliest catchable trip is found by bisection).
std::vector<std::uint8_t> pattern_order(const Timetable& timetable);

struct RideRecord {
  std::uint32_t trip = 0;
  std::uint16_t board = 0;
  std::uint16_t alight = 0;
  std::uint32_t day_offset = 0;
  friend bool operator==(const RideRecord&, const RideRecord&) = default;
};

// The parent of one (plane, round, stop) entry.
struct CarriageLabel {
  enum class Kind : std::uint8_t { Unreached, Access, Ride, Transfer, Park };
  Kind kind = Kind::Unreached;
  bool ride_edge = false;       // Transfer: a ride of the vehicle
  bool parked = false;          // Transfer: parked at `from` just before
  bool has_after_ride = false;  // Transfer: `ride` is the ride that ended at `from`
  std::uint32_t from = 0;       // Transfer
  std::uint32_t seconds = 0;    // Transfer
  RideRecord ride;              // Ride, or a Transfer's after_ride
};

struct Plane {
  std::size_t stops = 0;
  std::size_t rows = 0;
  std::vector<std::uint32_t> arrivals;  // rows x stops
  std::vector<std::uint32_t> best;      // rows x stops
  std::vector<CarriageLabel> labels;    // rows x stops
  std::vector<std::uint32_t> marked;
  std::vector<std::uint8_t> is_marked;

  static Plane make(std::size_t stops, std::size_t rounds);
  bool improve(std::size_t round, std::uint32_t stop, std::uint32_t time, const CarriageLabel& label);
  std::uint32_t arrival(std::size_t round, std::uint32_t stop) const { return arrivals[round * stops + stop]; }
  std::uint32_t best_at(std::size_t round, std::uint32_t stop) const { return best[round * stops + stop]; }
  const CarriageLabel& label(std::size_t round, std::uint32_t stop) const { return labels[round * stops + stop]; }
};

// One step of a rebuilt chain.
struct CarriageLeg {
  enum class Kind : std::uint8_t { Access, Transit, Transfer, Park };
  Kind kind = Kind::Access;
  std::uint32_t stop = 0;               // Access, Park; Transit board stop; Transfer from
  std::uint32_t to = 0;                 // Transit alight stop; Transfer to
  std::uint32_t departure = 0;          // Transit, Transfer; Access, Park: the time
  std::uint32_t arrival = 0;            // Transit, Transfer; Access, Park: the time
  std::size_t plane = 0;                // Access
  bool flag = false;                    // Transit: bike aboard; Transfer: a ride of the vehicle
  std::uint32_t trip = 0;               // Transit
  std::uint16_t board = 0, alight = 0;  // Transit pattern positions
};

struct CarriageSearch {
  Plane planes[2];
  std::size_t rounds = 0;  // index of the last round

  std::vector<std::optional<std::uint32_t>> arrivals(std::size_t plane) const;
  std::optional<std::size_t> achieving_round(std::size_t plane, std::size_t round, std::uint32_t stop) const;
  std::vector<CarriageLeg> reconstruct(const Timetable& timetable, std::size_t plane, std::size_t round,
                                       std::uint32_t stop) const;
};

// The bytes of the two planes of one search over `stops` stops.
std::size_t search_bytes(std::size_t stops, std::uint8_t max_transfers);

struct CarriageOutOfMemory {
  std::size_t bytes = 0;
};

// Runs one search on the calling thread; planes that cannot be held are an
// error, never an abort.
std::expected<CarriageSearch, CarriageOutOfMemory> search(const CarriageContext& context,
                                                          const CarriageRequest& request);

}  // namespace pelmor_core::routers::carriage

#pragma once
// Street modes by name ("walk", "bicycle", "e_bike", "e_scooter",
// "wheelchair", "car"), the car intersection-delay model a query may add, and
// the cache of profiles compiled on one graph.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/profile.hpp"

namespace pelmor_core::streets::modes {

// A car delay model as a caller gives it: group delays of any count (three
// are required), class groups, then the four remaining numbers.
struct CarModelInput {
  std::vector<double> group_delays;
  std::vector<std::uint8_t> class_groups;
  double code4_share_fast = 0.0;
  double code4_share_slow = 0.0;
  double free_flow_flagged = 0.0;
  double free_flow_other = 0.0;
};

enum class ModeErrorKind : std::uint8_t { UnknownMode, CarModelNotCar, GroupDelayCount, Profile };

struct ModeError {
  ModeErrorKind kind = ModeErrorKind::UnknownMode;
  std::string mode;                                     // the name given, for UnknownMode
  profile::ProfileError profile = profile::ProfileError::Speed;  // for Profile

  std::string message() const;
};

// The definition of a mode name (exact match).
std::expected<profile::StreetProfileDefinition, ModeError> profile_definition(std::string_view mode);

// Compiled profiles in insertion order, shared by the threads that query one
// graph: lookups and appends hold the cache's lock, and entries are never
// removed or moved, so an index and a reference to its profile stay valid for
// the cache's lifetime.
struct ProfileCache {
  ProfileCache() = default;
  // Takes the entries of a cache no other thread is using.
  ProfileCache(ProfileCache&& other) noexcept : entries_(std::move(other.entries_)) {}
  ProfileCache& operator=(ProfileCache&&) = delete;

  // The entry serving (mode, car model): the first with an equal definition,
  // else a newly compiled one appended.  A failure adds nothing.
  std::expected<std::size_t, ModeError> compiled(const graph::StreetNetwork& g, std::string_view mode,
                                                 const std::optional<CarModelInput>& car_model);
  // The entry of an equal definition (every field by value, so one holding
  // NaN never matches), else the definition compiled and appended.  The lock
  // is held across the compile, so concurrent first users compile once.  A
  // compile that threw leaves the cache unusable: later calls stop with the
  // invariant "profile cache poisoned".
  std::expected<std::size_t, profile::ProfileError> compiled(const graph::StreetNetwork& g,
                                                             profile::StreetProfileDefinition definition);

  const profile::CompiledStreetProfile& profile(std::size_t index) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // a compile threw while holding the lock
  std::deque<std::pair<profile::StreetProfileDefinition, profile::CompiledStreetProfile>> entries_;
};

// One multiplier per physical edge, each finite and at least 1.
std::expected<void, profile::ProfileError> check_edge_multipliers(std::span<const double> multipliers,
                                                                  std::size_t edge_count);

}  // namespace pelmor_core::streets::modes

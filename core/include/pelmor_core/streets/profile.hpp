#pragma once
// Street profiles: a mode's speeds, class tables, slopes and car delay model,
// their validation and their compiled per-slot millisecond costs.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets::profile {

inline constexpr std::uint32_t kForbidden = 4294967295u;

// Mode codes: 0 walking, 1 cycling, 2 e-scooter, 3 car, 4 wheelchair.
inline constexpr std::uint8_t kWalkingMode = 0;
inline constexpr std::uint8_t kCarMode = 3;

// The permission bit of a mode code in a slot's access byte.
inline std::uint8_t permission_bit(std::uint8_t mode) { return static_cast<std::uint8_t>(1u << mode); }

// Highway classes whose car delays follow the flagged rules.
inline constexpr std::array<bool, graph::kHighwayCodes> kFlaggedClasses{
    false, false, true, false, true, false, true, false, true, false, true, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false};

struct CarCostModel {
  double code4_share_fast = 0.0;
  double code4_share_slow = 0.0;
  double free_flow_flagged = 1.0;
  double free_flow_other = 1.0;
  std::array<double, 3> group_delays{};
  std::vector<std::uint8_t> class_groups;
  // Floating equality on the numbers (NaN never equal), exact on the groups.
  friend bool operator==(const CarCostModel&, const CarCostModel&) = default;
};

struct StreetProfileDefinition {
  std::string name;
  std::uint8_t mode = 0;
  std::string label;
  double speed = 1.0;            // m/s
  double connector_speed = 1.0;  // m/s
  double max_speed = 1.0;        // m/s
  double flagged_speed = 1.0;    // m/s
  std::vector<double> highway_multipliers;
  std::vector<double> surface_multipliers;
  std::vector<double> smoothness_multipliers;
  double uphill_factor = 0.0;
  double downhill_factor = 0.0;
  std::optional<double> max_gradient;
  std::optional<CarCostModel> car_model;
  // Floating equality on every number and table (NaN never equal).
  friend bool operator==(const StreetProfileDefinition&, const StreetProfileDefinition&) = default;
};

enum class ProfileError : std::uint8_t {
  Speed = 0,
  MultiplierTable = 1,
  MaxSpeed = 2,
  SlopeFactor = 3,
  MaxGradient = 4,
  NeedsAttributes = 5,
  CarModel = 6,
  Unrepresentable = 7,
};

const char* message(ProfileError e);

// Per-slot parts of a car slot's cost: running time and the delays at its ends.
struct CarPartials {
  std::vector<std::uint32_t> middle;
  std::vector<std::uint32_t> end_delay;
  std::vector<std::uint32_t> start_delay;
};

// A value computed at most once, on first use, by whichever thread asks first;
// copies carry it only when it is already known.
class OnceDouble {
 public:
  OnceDouble() = default;
  OnceDouble(const OnceDouble& other) { copy_from(other); }
  OnceDouble& operator=(const OnceDouble& other) = delete;
  std::optional<double> get() const {
    if (ready_.load(std::memory_order_acquire)) return value_;
    return std::nullopt;
  }
  template <class F>
  double get_or_compute(F&& compute) const {
    std::call_once(once_, [&] {
      value_ = compute();
      ready_.store(true, std::memory_order_release);
    });
    return value_;
  }

 private:
  void copy_from(const OnceDouble& other) {
    if (auto v = other.get()) get_or_compute([&] { return *v; });
  }
  mutable std::once_flag once_;
  mutable double value_ = 0.0;
  mutable std::atomic<bool> ready_{false};
};

struct CompiledStreetProfile {
  StreetProfileDefinition definition;
  std::vector<std::uint32_t> costs;  // ms per slot; kForbidden marks an unusable slot
  std::optional<CarPartials> car_partials;
  OnceDouble speed_bound;  // m/s, filled by the first A* search

  bool permitted(std::uint32_t slot) const { return costs[slot] != kForbidden; }
};

// A definition with every multiplier 1.0, max_speed = speed, no slopes and no car model.
StreetProfileDefinition flat(std::string name, std::uint8_t mode, std::string label, double speed);

std::expected<void, ProfileError> validate(const StreetProfileDefinition& d);

std::expected<CompiledStreetProfile, ProfileError> compile_profile(const graph::StreetNetwork& g,
                                                                   const StreetProfileDefinition& d);

// Costs scaled per edge (one multiplier per edge), rounded up.
std::expected<CompiledStreetProfile, ProfileError> weighted(const CompiledStreetProfile& p,
                                                            std::span<const double> edge_multipliers,
                                                            std::span<const std::uint32_t> slot_edges);

// Cost of the first share x of a slot, entered at its start vertex.
std::uint64_t arriving_partial(const CompiledStreetProfile& p, std::uint32_t slot, double x);
// Cost of the last share x of a slot, up to its end vertex.
std::uint64_t departing_partial(const CompiledStreetProfile& p, std::uint32_t slot, double x);

}  // namespace pelmor_core::streets::profile

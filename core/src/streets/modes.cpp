// The street-mode table, car delay models from callers and the compiled-profile cache.
#include "pelmor_core/streets/modes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::streets::modes {

namespace {

using profile::StreetProfileDefinition;

// Requires exactly three group delays and copies every other field as given.
std::expected<profile::CarCostModel, ModeError> car_cost_model(const CarModelInput& in) {
  if (in.group_delays.size() != 3) return std::unexpected(ModeError{ModeErrorKind::GroupDelayCount, {}, {}});
  profile::CarCostModel m;
  std::copy(in.group_delays.begin(), in.group_delays.end(), m.group_delays.begin());
  m.class_groups = in.class_groups;
  m.code4_share_fast = in.code4_share_fast;
  m.code4_share_slow = in.code4_share_slow;
  m.free_flow_flagged = in.free_flow_flagged;
  m.free_flow_other = in.free_flow_other;
  return m;
}

}  // namespace

std::string ModeError::message() const {
  switch (kind) {
    case ModeErrorKind::UnknownMode:
      return fmt::format(
          "unknown street mode '{}'; expected one of 'walk', 'bicycle', 'e_bike', 'e_scooter', 'wheelchair', 'car'",
          mode);
    case ModeErrorKind::CarModelNotCar: return "the intersection-delay model applies to mode='car' only";
    case ModeErrorKind::GroupDelayCount: return "the car delay model carries one value per road-class group (3)";
    case ModeErrorKind::Profile: return profile::message(profile);
  }
  // Reached only for a kind value outside the listed enumerators.
  return "unknown street mode error";
}

// Maps a mode name to its profile definition, overriding a few fields of profile::flat. An unknown
// name returns an error that carries the name for the message.
std::expected<StreetProfileDefinition, ModeError> profile_definition(std::string_view mode) {
  if (mode == "walk") return profile::flat("walk", 0, "walk", 1.0);
  if (mode == "bicycle") {
    auto d = profile::flat("bicycle", 1, "bicycle", 4.0);
    d.uphill_factor = 1.0;
    d.downhill_factor = 0.3;
    d.max_speed = d.speed / 0.7;
    return d;
  }
  if (mode == "e_bike") return profile::flat("e_bike", 1, "e_bike", 4.0);
  if (mode == "e_scooter") return profile::flat("e_scooter", 2, "e_scooter", 4.166666666666667);
  if (mode == "wheelchair") {
    auto d = profile::flat("wheelchair", 4, "wheelchair", 1.0);
    d.max_gradient = 0.08;
    return d;
  }
  if (mode == "car") {
    auto d = profile::flat("car", profile::kCarMode, "ICE", 1.0);
    d.max_speed = 69.44444444444444;
    // The car definition starts with no delay model; compiled adds one only when the caller
    // supplies it.
    d.car_model.reset();
    return d;
  }
  return std::unexpected(ModeError{ModeErrorKind::UnknownMode, std::string(mode), {}});
}

// A caller's delay model is accepted only for mode "car". Errors from compiling the profile are
// wrapped as ModeErrorKind::Profile.
std::expected<std::size_t, ModeError> ProfileCache::compiled(const graph::StreetNetwork& g, std::string_view mode,
                                                             const std::optional<CarModelInput>& car_model) {
  auto definition = profile_definition(mode);
  if (!definition) return std::unexpected(definition.error());
  if (car_model) {
    if (mode != "car") return std::unexpected(ModeError{ModeErrorKind::CarModelNotCar, {}, {}});
    auto model = car_cost_model(*car_model);
    if (!model) return std::unexpected(model.error());
    definition->car_model = std::move(*model);
  }
  auto index = compiled(g, std::move(*definition));
  if (!index) return std::unexpected(ModeError{ModeErrorKind::Profile, {}, index.error()});
  return *index;
}

std::expected<std::size_t, profile::ProfileError> ProfileCache::compiled(const graph::StreetNetwork& g,
                                                                         StreetProfileDefinition definition) {
  // The lock is held across compilation as well, so concurrent callers wait and an equal
  // definition is never compiled twice. Indices stay valid because entries are only appended.
  // poisoned_ remains true if compile_profile exits by an exception, so any later call fails its
  // invariant check.
  const std::lock_guard lock(mutex_);
  check_invariant(!poisoned_, "profile cache poisoned");
  // A linear scan compares whole definitions, so two definitions that differ in any field get
  // separate entries.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == definition) return i;
  poisoned_ = true;
  auto compiled = profile::compile_profile(g, definition);
  poisoned_ = false;
  if (!compiled) return std::unexpected(compiled.error());
  entries_.emplace_back(std::move(definition), std::move(*compiled));
  return entries_.size() - 1;
}

// index must come from compiled; it is not checked against the entry count.
const profile::CompiledStreetProfile& ProfileCache::profile(std::size_t index) const {
  const std::lock_guard lock(mutex_);
  return entries_[index].second;
}

std::size_t ProfileCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

// Accepts the table only if it has exactly one multiplier per edge and every multiplier is finite
// and at least 1. An empty table passes only when edge_count is 0.
std::expected<void, profile::ProfileError> check_edge_multipliers(std::span<const double> multipliers,
                                                                  std::size_t edge_count) {
  const bool ok = multipliers.size() == edge_count && std::all_of(multipliers.begin(), multipliers.end(), [](double m) {
                    return std::isfinite(m) && m >= 1.0;
                  });
  if (!ok) return std::unexpected(profile::ProfileError::MultiplierTable);
  return {};
}

}  // namespace pelmor_core::streets::modes

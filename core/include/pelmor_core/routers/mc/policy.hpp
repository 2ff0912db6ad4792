#pragma once
// The street-policy seeds of a multi-criteria search: access points that
// start labels with their street grams (and the street-vehicle mark), and
// egress points that drain labels to the destination with theirs.
#include <cstdint>
#include <vector>

namespace pelmor_core::routers::mc::policy {

// A street approach ending at `stop` after `seconds`, emitting `grams`;
// `vehicle` marks an approach made on a street vehicle.
struct AccessPoint {
  double grams = 0.0;
  std::uint32_t stop = 0;
  std::uint32_t seconds = 0;
  bool vehicle = false;
  friend bool operator==(const AccessPoint&, const AccessPoint&) = default;
};

// A street way from `stop` to the destination taking `seconds`, emitting `grams`.
struct EgressPoint {
  std::uint32_t stop = 0;
  std::uint32_t seconds = 0;
  double grams = 0.0;
  friend bool operator==(const EgressPoint&, const EgressPoint&) = default;
};

// The seeds of one query, in the caller's order; several points may name one
// stop.  A search given them ignores the request's own access and egress.
struct PolicyLabels {
  std::vector<AccessPoint> access;
  std::vector<EgressPoint> egress;
};

}  // namespace pelmor_core::routers::mc::policy

#pragma once
// The street-policy seeds of a multi-criteria search: access points that
// start labels with their street grams (and the street-vehicle mark), and
// egress points that drain labels to the destination with theirs.
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/routers/mc/grams.hpp"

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

// A merged shared-vehicle transfer set: per footpath edge (by its position in
// the transfers' edge array) a quantity and a rental flag; a rental edge adds
// quantity x factor grams and reaches its target on a vehicle.
struct MergedTransfers {
  std::span<const double> quantity;
  std::span<const std::uint8_t> rental;
  double factor = 0.0;
};

// Whether grams may be negative anywhere in a query: a ride on a trip with a
// negative factor (`rides_lower`), a rental walk of `merged` priced by a
// negative factor, or a seed of `labels` with negative grams (none when
// null).  Such a query keeps every label the destination beats (a label may
// still fall below it) and compares grams exactly on the way, the bucket only
// at the destination: with signed grams the cleaner journeys tend to ride
// more, and each bucket comparison on the way can cost a journey up to a
// bucket.
inline bool signed_grams(bool rides_lower, const MergedTransfers* merged, const PolicyLabels* labels) {
  if (rides_lower || (merged && lowers_grams(merged->factor))) return true;
  if (labels) {
    for (const AccessPoint& a : labels->access)
      if (a.grams < 0.0) return true;
    for (const EgressPoint& e : labels->egress)
      if (e.grams < 0.0) return true;
  }
  return false;
}

}  // namespace pelmor_core::routers::mc::policy

#pragma once
// The exact zone fares of least-cost rows: per origin, the cheapest fold of
// the zone frontier search warm-started by each destination's candidate row,
// replacing the row by one rebuilt from a journey at least as cheap, and
// searching destinations without a priced row under growing budgets.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::zone_refinement {

using raptor::costs::AccessMetres;
using raptor::costs::CostInputs;
using raptor::costs::CostRow;
using raptor::costs::EgressEntry;
using router::Request;

struct RefinementInputs {
  const timetable::Timetable& timetable;
  const transfers::Transfers& footpaths;
  const fares::ZoneFares& zones;
  const CostInputs& settings;                        // factors, leg and trip geometry, whether geometries are wanted
  std::span<const Request> requests;                 // one per origin
  std::span<const std::vector<EgressEntry>> egress;  // per destination
  std::span<const std::uint32_t> destination_ids;    // the "to" of each destination's rows
  std::span<const AccessMetres> access_metres;       // per origin, or empty: none
  bool walk_seeds = false;
  std::uint32_t window = 0;
  std::optional<std::uint32_t> max_duration;
};

// Runs the origins: `enter(job)` calls job(true) inside a pool of its own,
// whose parallel loops the job uses, or job(false) on the calling thread when
// no pool could be built.  Empty: job(true) on the current pool.
using RefinementPool = std::function<void(const std::function<void(bool parallel)>&)>;

// Rewrites rows[i] for origins i below min(rows.size(), requests.size()).
void refine_zone_fare_rows(const RefinementInputs& inputs, std::vector<std::vector<CostRow>>& rows,
                           const RefinementPool& pool);

}  // namespace pelmor_core::routers::zone_refinement

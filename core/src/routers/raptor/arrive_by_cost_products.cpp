// The arrive-by least-cost products of RAPTOR: the forward search replayed at
// the departures of each origin's deadline profiles.
#include "pelmor_core/routers/raptor/arrive_by_cost_products.hpp"

#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::raptor::cost_products {

using costs::ChainSource;
using costs::ProfileFilter;
using router::UNREACHED;
using search::Search;
using timetable::Timetable;
using transfers::Transfers;

namespace {

// What one worker keeps across its requests.
struct Workspace {
  // The worker's search, filled by prepare_search at the start of each request's runs and reused
  // across the worker's requests.
  std::optional<Search> slot;
  std::vector<std::uint32_t> best;           // best arrival per destination and round
  std::vector<std::optional<CostRow>> kept;  // the row kept per destination
};

// Runs the request at every departure of its profile lists, latest first on
// one search, calling `fold(search, departure)` after each run, and appends
// the kept rows to `out` in destination order.
template <class Rows, class Fold>
void profile_runs(Workspace& work, const Timetable& timetable, const Transfers& transfers, const Request& request,
                  const ProfileLists& lists, std::size_t destinations, Rows& out, Fold&& fold) {
  // Stands for one request: the profile lists come per destination for this origin, and the fold
  // writes through the workspace buffers sized for `destinations` targets.
  check_invariant(lists.size() == destinations, "one profile list per destination");
  const std::vector<std::uint32_t> departures = matrices::candidate_departures(lists);
  // With no candidate departures the search is not even prepared, and `out` keeps whatever rows it
  // already held.
  if (departures.empty()) return;
  search::prepare_search(work.slot, timetable, transfers, request);
  // Fold cells are laid out destination-major: destination j owns cells j*rounds to j*rounds +
  // rounds - 1. All cells start UNREACHED for each request, so nothing carries over from the
  // previous one.
  work.best.assign(destinations * work.slot->round_count(), UNREACHED);
  // Clearing before resizing matters because take-outs leave moved-from rows engaged; resize alone
  // would keep stale slots from the previous request.
  work.kept.clear();
  work.kept.resize(destinations);
  for (const std::uint32_t departure : departures) {
    work.slot->run(departure);
    // The fold indexes `best` by the round count fixed at preparation, so any run that changed it
    // would misalign the cells.
    check_invariant(work.best.size() == destinations * work.slot->round_count(), "search changed its round count");
    fold(*work.slot, departure);
  }
  // Destinations that no departure reached have no kept row and get no output row, so the output
  // holds only reached destinations.
  for (std::optional<CostRow>& row : work.kept)
    if (row) out.push_back(std::move(*row));
}

}  // namespace

// Transposes lists held by destination then origin into lists by origin then destination. Example:
// 2 destinations each holding 3 origins' candidates give 3 origin entries, each with 2 destination
// lists. Each source list is moved out and then freed by swapping with an empty list.
std::vector<ProfileLists> profiles_by_origin(std::vector<ProfileLists>&& by_destination, std::size_t origins) {
  std::vector<ProfileLists> out(origins, ProfileLists(by_destination.size()));
  for (std::size_t j = 0; j < by_destination.size(); ++j) {
    // Every destination must carry exactly one candidate list per origin, or the transpose would
    // read past its end.
    check_invariant(by_destination[j].size() == origins, "a destination lacks an origin's candidates");
    for (std::size_t i = 0; i < origins; ++i) out[i][j] = std::move(by_destination[j][i]);
    ProfileLists().swap(by_destination[j]);
  }
  return out;
}

// Each request is one origin, and profiles[i] holds its per-destination deadline profiles. Output
// i starts as an empty row set and is written only by the call for index i. for_each_request hands
// that call the worker's reused Workspace.
template <class Rows>
std::vector<Rows> arrive_by_least_cost_matrix_with_progress(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests,
    std::span<const ProfileLists> profiles, std::span<const StopIdx> destinations, std::uint32_t ceiling,
    std::optional<std::uint32_t> budget, const CostInputs& inputs, CostObjective objective, const Progress& progress) {
  check_invariant(profiles.size() == requests.size(), "one set of profile lists per request");
  const ChainSource net{timetable, transfers};
  std::vector<Rows> out(requests.size(), empty_rows<Rows>(inputs));
  common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& work) {
    // The filter built from this origin's profiles and the ceiling is passed to fold_best with no
    // access map, so walk distances start at zero access metres.
    const ProfileFilter filter{profiles[i], ceiling};
    profile_runs(work, timetable, transfers, requests[i], profiles[i], destinations.size(), out[i],
                 [&](const Search& search, std::uint32_t departure) {
                   costs::fold_best(search, net, departure, destinations, budget, inputs, nullptr, objective, &filter,
                                    work.best, work.kept);
                 });
  });
  return out;
}

// Same as the stop version, but targets are points reached through egress lists; rows carry the
// point index as `to`.
template <class Rows>
std::vector<Rows> arrive_by_least_cost_matrix_to_points_with_progress(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests,
    std::span<const AccessMetres> access, std::span<const std::vector<EgressEntry>> egress,
    std::span<const ProfileLists> profiles, std::uint32_t ceiling, std::optional<std::uint32_t> budget,
    const CostInputs& inputs, CostObjective objective, const Progress& progress) {
  check_invariant(profiles.size() == requests.size(), "one set of profile lists per request");
  // Access maps are indexed directly by request here, so there must be exactly one per request.
  check_invariant(access.size() == requests.size(), "one access distance map per request");
  const ChainSource net{timetable, transfers};
  std::vector<Rows> out(requests.size(), empty_rows<Rows>(inputs));
  common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& work) {
    const ProfileFilter filter{profiles[i], ceiling};
    // The number of points is egress.size(), so profiles[i] must hold one list per point.
    profile_runs(work, timetable, transfers, requests[i], profiles[i], egress.size(), out[i],
                 [&](const Search& search, std::uint32_t departure) {
                   costs::fold_best_points(search, net, departure, egress, budget, inputs, &access[i], objective,
                                           &filter, work.best, work.kept);
                 });
  });
  return out;
}

// Explicit instantiations of both arrive-by products for each output shape: row lists and columns.
#define PELMOR_ARRIVE_BY_COST_PRODUCTS(Rows)                                                                   \
  template std::vector<Rows> arrive_by_least_cost_matrix_with_progress<Rows>(                                  \
      const Timetable&, const Transfers&, std::span<const Request>, std::span<const ProfileLists>,             \
      std::span<const StopIdx>, std::uint32_t, std::optional<std::uint32_t>, const CostInputs&, CostObjective, \
      const Progress&);                                                                                        \
  template std::vector<Rows> arrive_by_least_cost_matrix_to_points_with_progress<Rows>(                        \
      const Timetable&, const Transfers&, std::span<const Request>, std::span<const AccessMetres>,             \
      std::span<const std::vector<EgressEntry>>, std::span<const ProfileLists>, std::uint32_t,                 \
      std::optional<std::uint32_t>, const CostInputs&, CostObjective, const Progress&);

PELMOR_ARRIVE_BY_COST_PRODUCTS(std::vector<CostRow>)
PELMOR_ARRIVE_BY_COST_PRODUCTS(CostColumns)

#undef PELMOR_ARRIVE_BY_COST_PRODUCTS

}  // namespace pelmor_core::routers::raptor::cost_products

// The frame every travel-time query shares.
#include "time_query.hpp"

#include "errors.hpp"
#include "ids.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"

namespace pelmor_py::time_query {

namespace raptor = pelmor_core::routers::raptor;
using pelmor_core::check_invariant;
using pelmor_core::routers::router::UNREACHED;

TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args) {
  if (args.router != "raptor" && args.router != "auto" && args.router != "tbtr") raise_invalid_router(args.router);

  TimeQuery query;
  query.date = args.date;
  query.slots.assign(args.slots.begin(), args.slots.end());
  query.origins = ids::resolve_stops(net, args.origin_ids);
  query.services = service_masks::active_services(net, args.date);
  query.previous_services = service_masks::active_services_previous(net, args.date);
  query.exclusions = exclusions::exclusion_masks(net, args.excluded);
  query.max_transfers = args.max_transfers;
  query.workers = args.workers;

  // Any non-empty list counts as exclusions given, even one that masks nothing.
  query.tbtr = router_choice::resolve_time_router(net, args.router, args.date, args.excluded.any()) ==
               router_choice::RouterChoice::Tbtr;
  return query;
}

std::vector<Request> slot_requests(const TimeQuery& query) {
  std::vector<Request> requests;
  requests.reserve(query.row_count());
  for (const std::uint32_t slot : query.slots) {
    for (const StopIdx origin : query.origins) {
      requests.push_back(requests::make_request({{origin, 0}}, {}, query.services, query.previous_services,
                                                query.exclusions, slot, query.max_transfers));
    }
  }
  return requests;
}

raptor::Progress progress_of(logging::ProgressTicker& ticker) {
  if (!ticker.enabled()) return {};
  return [&ticker] { ticker.tick(); };
}

pelmor_core::network::TbtrResult<std::vector<std::uint32_t>> travel_time_cells(const TransportNetwork& net,
                                                                                const TimeQuery& query) {
  logging::ProgressTicker ticker(std::string(kLabel), query.row_count());
  const raptor::Progress progress = progress_of(ticker);
  const auto& timetable = net.timetable();
  const std::size_t stops = timetable.stop_count;
  if (query.tbtr) {
    auto engine = pelmor_core::network::tbtr_engine(net, net.transfers, query.date, query.services,
                                                    query.previous_services);
    if (!engine) return std::unexpected(engine.error());
    std::vector<std::uint32_t> cells(query.row_count() * stops);
    const auto done = engine->travel_time_rows_into(query.origins, query.slots, query.max_transfers, cells, progress);
    if (!done) return std::unexpected(done.error());
    return cells;
  }
  const std::vector<Request> requests = slot_requests(query);
  std::vector<std::uint32_t> cells(requests.size() * stops);
  raptor::matrices::for_each_request(
      requests.size(), progress, [&](std::size_t i, std::optional<raptor::search::Search>& slot) {
        const Request& request = requests[i];
        raptor::search::prepare_search(slot, timetable, net.transfers, request);
        slot->run(request.departure);
        check_invariant(slot->round_count() > 0, "search always has a round");
        const auto best = slot->best_arrivals();
        check_invariant(best.size() == stops, "search row length differs from the stop count");
        std::uint32_t* out = cells.data() + i * stops;
        const std::uint32_t departure = request.departure;
        for (std::size_t s = 0; s < stops; ++s) out[s] = best[s] == UNREACHED ? UNREACHED : best[s] - departure;
      });
  return cells;
}

}  // namespace pelmor_py::time_query

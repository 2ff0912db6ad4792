// The frame every travel-time query shares, refusals raised.
#include "time_query.hpp"

#include "errors.hpp"

namespace pelmor_py::time_query {

TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args) {
  TimeQuery query;
  // Only the engine's base part is assigned from the resolved query, and a refusal is raised as a
  // Python exception. The engine knows nothing of workers, so it is copied afterwards.
  static_cast<pelmor_network::queries::TimeQuery&>(query) = or_raise(pelmor_network::queries::resolve_time_query(
      net, {args.origin_ids, args.date, args.slots, args.max_transfers, args.router, args.excluded}));
  query.workers = args.workers;
  return query;
}

void open_door_to_door(const TransportNetwork& net, TimeQuery& query, std::string_view router, bool exclusions_given,
                       const WalkingArgs& walking) {
  or_raise(pelmor_network::queries::open_door_to_door(net, query, router, exclusions_given, walking));
}

pelmor_core::routers::common::Progress progress_of(logging::ProgressTicker& ticker) {
  if (!ticker.enabled()) return {};
  // The callback holds the ticker by reference, so the ticker must outlive every engine call that
  // uses it.
  return [&ticker] { ticker.tick(); };
}

}  // namespace pelmor_py::time_query

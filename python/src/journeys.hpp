#pragma once
// Journey records handed back to Python as dictionaries, one per journey with
// one per leg, and one-origin travel times as a dictionary.
#include <span>

#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/journey_search.hpp"
#include "py.hpp"

namespace pelmor_py::journeys {

using pelmor_network::queries::JourneyRecord;

// {"departure_s", "arrival_s", "rides", "legs"} with one dict per leg, keys
// in a fixed order per leg kind.
Ref journey_dict(const JourneyRecord& journey);
// journey_dict of each, as a list.
Ref journey_list(std::span<const JourneyRecord> journeys);

// {public stop id: seconds} of one-origin travel times, in their order.
Ref stop_times_dict(const pelmor_network::queries::StopTimes& times);

}  // namespace pelmor_py::journeys

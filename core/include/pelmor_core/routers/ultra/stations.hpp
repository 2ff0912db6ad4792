#pragma once
// Station groups: stops joined by walks of 0 seconds in both directions form
// one station, represented by its smallest stop index.
#include <cstdint>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::ultra {

using timetable::StopIdx;

// Per stop of [0, stop_count), the representative of its station: two stops
// share a station exactly when a chain of stop pairs, each with a 0-second
// walking edge both ways, links them.  A representative maps to itself.
std::vector<StopIdx> stations(const transfers::Transfers& walking, std::uint32_t stop_count);

}  // namespace pelmor_core::routers::ultra

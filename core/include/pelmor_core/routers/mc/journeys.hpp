#pragma once
// Journeys rebuilt from the label chains of a multi-criteria search.
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/mc/destinations.hpp"
#include "pelmor_core/routers/mc/search.hpp"

namespace pelmor_core::routers::mc::journeys {

// The journey of a destination arrival: access, rides and footpaths from the
// label chain, then the egress leg (zero-length when the destination is the
// stop itself).  Previous-day rides carry times with the day removed.
journey::Journey assemble(const search::Search& search, const destinations::Arrived& arrived);

}  // namespace pelmor_core::routers::mc::journeys

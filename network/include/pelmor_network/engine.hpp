#pragma once
// The engine namespaces the network module builds on, by their short names.
#include "pelmor_core/invariant.hpp"

namespace pelmor_core {
namespace access {}
namespace artifact {}
namespace ch {}
namespace fares {}
namespace geometry {}
namespace journey {}
namespace memory {}
namespace routers {}
namespace streets {}
namespace timetable {}
namespace transfers {}
}  // namespace pelmor_core

namespace pelmor_network {
namespace access = pelmor_core::access;
namespace artifact = pelmor_core::artifact;
namespace ch = pelmor_core::ch;
namespace fares = pelmor_core::fares;
namespace geometry = pelmor_core::geometry;
namespace journey = pelmor_core::journey;
namespace memory = pelmor_core::memory;
namespace routers = pelmor_core::routers;
namespace streets = pelmor_core::streets;
namespace timetable = pelmor_core::timetable;
namespace transfers = pelmor_core::transfers;
using pelmor_core::check_invariant;
}  // namespace pelmor_network

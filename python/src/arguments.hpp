#pragma once
// The engine's argument checks and conversions under the binding's names.
#include "pelmor_network/queries/arguments.hpp"

namespace pelmor_py {

using pelmor_network::queries::ArgumentError;
using pelmor_network::queries::arrival_marks;
using pelmor_network::queries::check_departure_window;
using pelmor_network::queries::debug_quote;
using pelmor_network::queries::Departures;
using pelmor_network::queries::float_text;
using pelmor_network::queries::invalid_router;
using pelmor_network::queries::parse_clock_time;
using pelmor_network::queries::parse_provenance;
using pelmor_network::queries::parse_time;
using pelmor_network::queries::shortest_decimal;
using pelmor_network::queries::validate_points;
using pelmor_network::queries::validate_window;
using pelmor_network::queries::window_mark_count;
using pelmor_network::queries::within_router_clock;

}  // namespace pelmor_py

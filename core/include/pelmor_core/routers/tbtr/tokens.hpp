#pragma once
// Canonical path keys of the trip-based matrix pass: the token sequence of a
// journey read from its end back to its seed, and the time an origin puts
// the traveller at a boarding stop.
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/routers/path_key.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"

namespace pelmor_core::routers::tbtr::tokens {

using engine::Segment;
using engine::SegmentOrigin;
using engine::TbtrEngine;
using path_key::PathToken;
using timetable::StopIdx;

// Seconds of the first footpath from `from` to `to`; 0 when there is none.
std::uint32_t footpath_seconds(const TbtrEngine& engine, StopIdx from, StopIdx to);

// The key of riding segment i up to `alight` and everything before it.
std::uint32_t segment_tokens_into(const TbtrEngine& engine, std::span<const Segment> segments, std::uint32_t i,
                                  std::uint16_t alight, std::vector<PathToken>& out);
// The key of the winner of (stop, slot).
std::uint32_t winner_tokens_into(const TbtrEngine& engine, const matrix::MatrixState& state, StopIdx stop,
                                 std::size_t slot, std::vector<PathToken>& out);
// The key of everything before boarding view trip `trip` at `position` from `origin`.
std::uint32_t origin_tokens_into(const TbtrEngine& engine, std::span<const Segment> segments,
                                 const SegmentOrigin& origin, std::uint16_t position, std::uint32_t trip,
                                 std::vector<PathToken>& out);
// When `origin` puts the traveller at the boarding stop of (trip, position).
std::uint32_t origin_ready(const TbtrEngine& engine, std::span<const Segment> segments, const SegmentOrigin& origin,
                           std::uint16_t position, std::uint32_t trip);

}  // namespace pelmor_core::routers::tbtr::tokens

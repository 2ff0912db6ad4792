#pragma once
// The ride-by-ride sums of a cost row gathered while a journey is walked back
// from its target (metres ridden, emissions, ridden legs, fare legs), the
// finishing of the row from them (shape, fare, emissions), and footpath metres.
#include <cstdint>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::common {

using raptor::costs::CostInputs;
using raptor::costs::CostRow;
using timetable::StopIdx;
using timetable::TripIdx;

// Metres of the first footpath from `from` to `to`; 0 when there is none.
double footpath_metres(const transfers::Transfers& transfers, StopIdx from, StopIdx to);

// One ride: a trip from its boarding to its alighting position.
struct RiddenLeg {
  TripIdx trip;
  std::uint16_t board = 0;
  std::uint16_t alight = 0;
};

// The rides of one journey, added last ride first.
struct RideCosts {
  std::uint32_t rides = 0;
  double transit_distance = 0.0;
  double emissions = 0.0;  // grams of the rides with a finite factor
  bool emissions_finite = true;
  std::vector<RiddenLeg> ridden;          // kept only when geometries are asked for
  std::vector<fares::FareLeg> fare_legs;  // kept only with fare tables

  // Adds `ride`, priced as `fare_leg`: its metres, its grams (metres / 1000 x
  // the trip's factor; a non-finite factor marks the emissions unknown).
  void add(const CostInputs& inputs, const RiddenLeg& ride, const fares::FareLeg& fare_leg);

  // Adds the rides to `row` (rides, metres, emissions, NaN when unknown) and
  // sets its shape (rides in journey order, with leg geometry and geometries
  // asked for) and its fare (NaN without fare tables).
  void finish_into(CostRow& row, const CostInputs& inputs) &&;
};

}  // namespace pelmor_core::routers::common

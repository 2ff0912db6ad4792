#pragma once
// What the least-cost matrices share: the objective as callers name it and
// the fare objective's refusal over zone fare structures, whose exact search
// is not built yet.
#include <string_view>

#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"

namespace pelmor_network::queries {

using routers::raptor::costs::CostObjective;

// Exactly "emissions" -> Emissions; exactly "fare" -> Fare when fare tables
// were given, else ValueError "the 'fare' objective requires fare tables";
// any other text -> ValueError "objective must be 'emissions' or 'fare', not
// {}" (the text in double quotes with backslash escapes).
QueryResult<CostObjective> parse_objective(std::string_view text, bool has_fares);

// The fare objective over zone-form tables: ValueError "zone fare structures
// are not built yet for the least-cost matrices" (callers make their own zone
// refusals first).  Anything else passes.
QueryResult<void> refuse_unbuilt_zone_fares(CostObjective objective, const fares::FareTables* fares);

}  // namespace pelmor_network::queries

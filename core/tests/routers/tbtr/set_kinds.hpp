#pragma once
// Trip-based engines over either kind of transfer set: transfers at the
// alighting stop only (searches board after walks themselves), or generated
// over the footpaths (only for closed ones; searches board after walks
// through the set), so that every equality test runs with both.
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmor_core/routers/tbtr/engine.hpp"
#include "test_timetables.hpp"

namespace pelmor_test {

using pelmor_core::routers::tbtr::set::SetKind;

// The kinds of set an engine over `footpaths` can have.
inline std::vector<SetKind> set_kinds(const Transfers& footpaths) {
  if (pelmor_core::routers::tbtr::engine::TbtrEngine::sets_over(footpaths))
    return {SetKind::AtStops, SetKind::OverFootpaths};
  return {SetKind::AtStops};
}

inline std::string kind_name(SetKind kind) { return kind == SetKind::AtStops ? "at stops" : "over footpaths"; }

// An engine owning a set of `kind` (OverFootpaths only where set_kinds offers it).
inline pelmor_core::routers::tbtr::engine::TbtrEngine engine_of_kind(
    SetKind kind, const Timetable& tt, const Transfers& footpaths, const std::vector<bool>& date,
    const std::vector<bool>& previous,
    pelmor_core::routers::tbtr::set::Reduction reduction = pelmor_core::routers::tbtr::set::Reduction::Reduce) {
  using pelmor_core::routers::tbtr::engine::TbtrEngine;
  using pelmor_core::routers::tbtr::set::TransferSet;
  using pelmor_core::routers::tbtr::view::DayView;
  DayView view = DayView::for_date(tt, date, previous);
  TransferSet set = TransferSet::for_view(
      tt, view, kind == SetKind::AtStops ? Transfers::empty(tt.stop_count) : footpaths, reduction);
  TbtrEngine e = TbtrEngine::build_engine(tt, footpaths, std::move(view), std::move(set));
  if (e.set_holds_walks() != (kind == SetKind::OverFootpaths)) throw std::logic_error("engine of the wrong kind");
  return e;
}

}  // namespace pelmor_test

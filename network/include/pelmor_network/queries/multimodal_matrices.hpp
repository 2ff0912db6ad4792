#pragma once
// Street-only answers on a network's multimodal graph: the car drive from one
// coordinate to car-park facilities, and the door-to-door matrix of one
// transit-feeding street mode.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_core/streets/modes.hpp"
#include "pelmor_core/streets/products.hpp"

namespace pelmor_network::queries {

struct CarParkQuery {
  std::pair<double, double> origin;                   // (latitude, longitude)
  std::vector<std::pair<double, double>> facilities;  // (latitude, longitude)
  std::optional<streets::modes::CarModelInput> car_model;
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;  // for the origin and every facility
  bool geometries = false;
};

// The drive to one facility; the WKB line from the origin with geometries.
struct FacilityDrive {
  std::uint32_t seconds = 0;
  double network_m = 0.0;
  double connector_m = 0.0;
  std::optional<std::vector<std::uint8_t>> geometry;
};

// Per facility in order, its drive within the budget, one search for all; a
// facility exactly on the origin is (0, 0.0, 0.0) whatever the budget, one
// that does not snap is none.  ValueErrors in order: no multimodal graph or
// none with car attributes, a delay model without three group delays, a
// car profile that does not compile, an origin that does not snap.
QueryResult<std::vector<std::optional<FacilityDrive>>> car_park_drive_seconds(const TransportNetwork& net,
                                                                              const CarParkQuery& query);

struct MultimodalMatrixQuery {
  std::vector<std::pair<double, double>> origins, destinations;  // (latitude, longitude)
  std::string mode;
  double max_seconds = 0.0;
};

// Origins x destinations whole seconds of the mode (points snapped within
// 1600 m), one search per origin on `pool`; equal snapped coordinates take 0
// under a usable budget.  Errors: those of multimodal_profile, before any
// parallel work.
QueryResult<streets::directed::DirectedMatrix> multimodal_direct_matrix(const TransportNetwork& net,
                                                                        const MultimodalMatrixQuery& query,
                                                                        const WorkerPool& pool);

}  // namespace pelmor_network::queries

// Street getters of TransportNetwork: which street layers are installed,
// the multimodal graph's modes, elevation provenance and car arrays, and the
// internal inspection surfaces over the walking graph.
#include <string_view>

#include "errors.hpp"
#include "network.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "street_views.hpp"

namespace pelmor_py::network {

namespace {

using pelmor_core::streets::graph::StreetNetwork;

// Street arrays a saved artifact holds for every graph, and those of each optional layer.
constexpr unsigned kCoreDescriptors = 13;
// Exposes read-only views of a TransportNetwork's street layers to Python as getters and
// no-argument methods. Each function takes the network by const reference, is wrapped by
// read_getter or read_method, and most return None when the layer they read is absent. The getters
// report whether the multimodal graph is present, its modes, elevation provenance, car arrays and
// checksum, and which edge counts apply. The underscore methods inspect the walking graph's
// attributes, elevations, array lengths and saved-array count. Both tables are registered on
// ClassId::TransportNetwork when kRegistered is initialised. The descriptor constants are used
// only by street_descriptor_count, which adds each optional layer's arrays to the core thirteen.
constexpr unsigned kAttributeDescriptors = 6;
constexpr unsigned kElevationDescriptors = 1;
constexpr unsigned kCarDescriptors = 2;

// Wraps a vector of one-byte elements as a Python bytes object. An empty vector gives empty bytes.
template <class T>
Ref bytes_of(const std::vector<T>& v) {
  // Only with one-byte elements is v.size() both the element count and the byte count the view
  // must cover, so a 5-element vector gives exactly 5 bytes.
  static_assert(sizeof(T) == 1);
  return bytes_to_py(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

Ref has_multimodal_streets(const TransportNetwork& net) { return to_py(net.multimodal_streets.has_value()); }

Ref has_walking_hierarchy(const TransportNetwork& net) {
  // The check short-circuits, so a network without a walking graph reports False instead of
  // dereferencing an empty optional.
  return to_py(net.walking_streets && net.walking_streets->hierarchy.has_value());
}

Ref street_modes(const TransportNetwork& net) {
  // An empty list means modes were set as an empty list, while None means none were ever given.
  if (!net.street_modes) return none();
  Ref list = check(PyList_New(0));
  for (const auto& mode : *net.street_modes) append(list, to_py(mode));
  return list;
}

Ref multimodal_elevation_metadata(const TransportNetwork& net) {
  return net.elevation_metadata ? streets::elevation_dict(*net.elevation_metadata) : none();
}

Ref multimodal_car_attributes(const TransportNetwork& net) {
  return net.multimodal_streets ? streets::car_attributes(*net.multimodal_streets) : none();
}

// The CRC-32 of the multimodal graph's street arrays as a save encodes them.
Ref multimodal_checksum(const TransportNetwork& net) {
  if (!net.multimodal_streets) return none();
  // The checksum is taken over to_parts of the graph, the form a save encodes, so it matches the
  // saved arrays. The work runs through released, like the other long computations here.
  const std::uint32_t crc = released([&] {
    return pelmor_network::network_artifact::street_arrays_checksum(
        pelmor_core::streets::graph::to_parts(*net.multimodal_streets));
  });
  // A uint32 always fits an unsigned long, so the conversion cannot truncate.
  return check(PyLong_FromUnsignedLong(crc));
}

Ref street_edge_count(const TransportNetwork& net) {
  // Unlike the None-returning getters, this one passes the lookup through or_raise, so a failed
  // lookup becomes an error instead of None. The multimodal graph is preferred when both are
  // installed.
  return to_py(or_raise(pelmor_network::queries::any_installed_streets(net))->edge_count());
}

Ref walking_edge_count(const TransportNetwork& net) {
  // Always counts the walking graph, even beside a multimodal one.
  return to_py(or_raise(pelmor_network::queries::installed_streets(net))->edge_count());
}

Ref street_coordinate_bounds(const TransportNetwork& net) {
  return net.walking_streets ? streets::coordinate_bounds(*net.walking_streets) : none();
}

Ref street_attributes(const TransportNetwork& net) {
  if (!net.walking_streets || !net.walking_streets->attributes) return none();
  const auto& a = *net.walking_streets->attributes;
  Ref flags = check(PyList_New(0));
  // edge_flags goes into a list of ints rather than through bytes_of, whose static_assert accepts
  // only one-byte elements.
  for (const auto f : a.edge_flags) append(flags, to_py(unsigned(f)));
  return tuple(bytes_of(a.adj_access), bytes_of(a.adj_facility), bytes_of(a.edge_highway), bytes_of(a.edge_surface),
               bytes_of(a.edge_smoothness), std::move(flags));
}

Ref street_elevations(const TransportNetwork& net) {
  if (!net.walking_streets || !net.walking_streets->coordinate_elevations) return none();
  Ref list = check(PyList_New(0));
  // Each float is widened to double for a Python float. NaN entries, which mark missing data, stay
  // NaN.
  for (const float v : *net.walking_streets->coordinate_elevations) append(list, to_py(double(v)));
  return list;
}

Ref street_attribute_shape(const TransportNetwork& net) {
  if (!net.walking_streets) return none();
  const StreetNetwork& g = *net.walking_streets;
  // Gives two adjacency slots per edge, one per direction, and counts coordinates by the
  // longitudes array. For example, 10 edges over 57 coordinates give (20, 10, 57).
  return tuple(2ull * g.edge_count(), g.edge_count(), static_cast<unsigned long long>(g.arrays.longitudes.size()));
}

Ref street_descriptor_count(const TransportNetwork& net) {
  if (!net.walking_streets) return none();
  const StreetNetwork& g = *net.walking_streets;
  // Adds the arrays of each optional layer present to the core count. For example, attributes and
  // elevations without car arrays give 13 + 6 + 1 + 0 = 20.
  return to_py(kCoreDescriptors + (g.attributes ? kAttributeDescriptors : 0) +
               (g.coordinate_elevations ? kElevationDescriptors : 0) + (g.car_attributes ? kCarDescriptors : 0));
}

PyMethodDef kMethods[] = {
    method_noargs("_street_attributes", &read_method<&street_attributes>,
                  "_street_attributes($self)\n--\n\n"
                  "The walking graph's street attributes as ``(adj_access, adj_facility,\n"
                  "edge_highway, edge_surface, edge_smoothness, edge_flags)``: five\n"
                  "``bytes`` and a list of ints, or None without attributes. Internal."),
    method_noargs("_street_elevations", &read_method<&street_elevations>,
                  "_street_elevations($self)\n--\n\n"
                  "The walking graph's per-coordinate elevations, or None without\n"
                  "them. Internal."),
    method_noargs("_street_attribute_shape", &read_method<&street_attribute_shape>,
                  "_street_attribute_shape($self)\n--\n\n"
                  "``(adjacency_slots, edges, coordinates)`` of the walking graph, the\n"
                  "lengths its attribute and elevation arrays must have; None without\n"
                  "a walking graph. Internal."),
    method_noargs("_street_descriptor_count", &read_method<&street_descriptor_count>,
                  "_street_descriptor_count($self)\n--\n\n"
                  "The number of street arrays the walking graph contributes to a saved\n"
                  "network; None without a walking graph. Internal."),
};

PyGetSetDef kGetters[] = {
    getter("has_multimodal_streets", &read_getter<&has_multimodal_streets>,
           "True when a multimodal street graph is installed."),
    getter("has_walking_hierarchy", &read_getter<&has_walking_hierarchy>,
           "True when the walking street network carries a contraction hierarchy."),
    getter("street_modes", &read_getter<&street_modes>, "The modes given to ``set_multimodal_streets``, or None."),
    getter("multimodal_elevation_metadata", &read_getter<&multimodal_elevation_metadata>,
           "The multimodal graph's elevation provenance as a dict (source,\n"
           "sampling_interval, nodata_policy, coverage, inferred_edges), or None."),
    getter("_multimodal_car_attributes", &read_getter<&multimodal_car_attributes>,
           "Internal: the multimodal graph's per-slot car arrays as ``(speeds (km/h),\n"
           "junctions)``, or None without a multimodal graph or car arrays."),
    getter("_multimodal_checksum", &read_getter<&multimodal_checksum>,
           "Internal: the CRC-32 of the multimodal graph's encoded street arrays,\n"
           "or None without a multimodal graph."),
    getter("_street_edge_count", &read_getter<&street_edge_count>,
           "Internal: the edge count of the multimodal graph when one is installed,\n"
           "else of the walking graph."),
    getter("_walking_edge_count", &read_getter<&walking_edge_count>, "Internal: the edge count of the walking graph."),
    getter("_street_coordinate_bounds", &read_getter<&street_coordinate_bounds>,
           "Internal: the walking graph's coordinate bounds as ``(west, south,\n"
           "east, north)`` degrees, or None without coordinates."),
};

MethodTable kTable{kMethods, kGetters};
// The registration runs during static initialisation. The stored bool exists only to force that
// call.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network

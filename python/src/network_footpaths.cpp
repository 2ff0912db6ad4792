// Footpath installers of TransportNetwork: replace the base footpath set with
// edges computed elsewhere, given as tuples of stop ids or as NumPy arrays of
// positions into a list of stop ids.
#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "args.hpp"
#include "errors.hpp"
#include "logging.hpp"
#include "params.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "pelmor_network/queries/installers.hpp"

namespace pelmor_py {

// A one-dimensional NumPy array of element type T (native byte order), held
// for the duration of the call.  Contiguity is checked by the caller, at the
// point of its choosing.
template <class T>
struct Array1D {
  Ref array;

  PyArrayObject* get() const { return reinterpret_cast<PyArrayObject*>(array.get()); }
  std::size_t size() const { return std::size_t(PyArray_SIZE(get())); }
  bool contiguous() const { return PyArray_IS_C_CONTIGUOUS(get()) || PyArray_IS_F_CONTIGUOUS(get()); }
  // Element k of a contiguous array.  The buffer need not be aligned for T
  // (np.frombuffer at an odd offset, a packed record field), so the element
  // is copied out rather than read through a T pointer.
  T at(std::size_t k) const {
    T v;
    std::memcpy(&v, static_cast<const char*>(PyArray_DATA(get())) + k * sizeof(T), sizeof(T));
    return v;
  }
};

template <class T>
struct Converter<Array1D<T>> {
  static Array1D<T> from(PyObject* o, std::string_view param) {
    if (!PyArray_Check(o))
      argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not a NumPy array", type_name(o)));
    auto* arr = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_TYPE(arr) != numpy_type<T>() || !PyArray_ISNOTSWAPPED(arr)) {
      Ref shown = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
      const char* text = shown ? PyUnicode_AsUTF8(shown.get()) : nullptr;
      if (!text) PyErr_Clear();
      argument_error(PyExc_TypeError, param,
                     fmt::format("expected an array of dtype {}, got {}", dtype_name(), text ? text : "another dtype"));
    }
    if (PyArray_NDIM(arr) != 1)
      argument_error(PyExc_TypeError, param,
                     fmt::format("expected a one-dimensional array, got {} dimensions", PyArray_NDIM(arr)));
    return Array1D<T>{Ref::borrow(o)};
  }

 private:
  static const char* dtype_name() {
    if constexpr (std::is_same_v<T, std::uint32_t>)
      return "uint32";
    else
      return "float64";
  }
};

namespace network {

namespace {

namespace queries = pelmor_network::queries;

// The elements of a contiguous array, in order.
template <class T>
std::vector<T> elements(const Array1D<T>& array) {
  std::vector<T> out(array.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = array.at(k);
  return out;
}

using Footpath = queries::FootpathRow;

// A set that is not closed: a log record and a UserWarning; a warning the
// caller's filters turn into an error stops the install.
const queries::FootpathWarning kWarning = [](std::string_view message) { return logging::build_warning(message); };

constexpr auto kSetTransfers = params::method("set_transfers", params::Required<std::vector<Footpath>>{"footpaths"});

PyObject* set_transfers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetTransfers.parse(args, nargs, kwnames);
    auto [footpaths] = kSetTransfers.extract(a);
    WriteAccess net(self);
    or_raise(queries::set_transfers(*net, footpaths, kWarning));
    return none();
  });
}

constexpr auto kSetTransferArrays =
    params::method("set_transfer_arrays", params::Required<std::vector<std::string>>{"stop_ids"},
                   params::Required<Array1D<std::uint32_t>>{"from_index"},
                   params::Required<Array1D<std::uint32_t>>{"to_index"},
                   params::Required<Array1D<std::uint32_t>>{"seconds"}, params::Required<Array1D<double>>{"meters"});

PyObject* set_transfer_arrays(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetTransferArrays.parse(args, nargs, kwnames);
    auto [stop_ids, from_index, to_index, seconds, meters] = kSetTransferArrays.extract(a);
    queries::TransferArraysQuery query{std::move(stop_ids), std::nullopt};
    if (from_index.contiguous() && to_index.contiguous() && seconds.contiguous() && meters.contiguous())
      query.columns =
          queries::FootpathColumns{elements(from_index), elements(to_index), elements(seconds), elements(meters)};
    WriteAccess net(self);
    or_raise(queries::set_transfer_arrays(*net, query, kWarning));
    return none();
  });
}

const std::string kSetTransfersDoc = kSetTransfers.doc(
    "Install precomputed stop-to-stop transfers (footpaths).\n\n"
    "Parameters\n"
    "----------\n"
    "footpaths : list of (str, str, int, float)\n"
    "    Walking edges as ``(from_stop_id, to_stop_id, seconds, meters)``,\n"
    "    where meters is the length of the walked street path. Stop ids\n"
    "    are plain GTFS ids, or ``<feed_index>:<stop_id>`` when several\n"
    "    feeds were merged.\n\n"
    "The edge list must be transitively closed: routing relaxes a single\n"
    "transfer hop per round, so a walk A -> C that passes B needs its own\n"
    "edge. A set that is not closed is still installed, with a UserWarning\n"
    "(and a log record on pelmor.build) naming its first open chain. The\n"
    "installed set replaces the previous footpaths and drops the rental and\n"
    "carriage transfer sets computed from them.");
const std::string kSetTransferArraysDoc = kSetTransferArrays.doc(
    "Install precomputed stop-to-stop transfers from flat arrays.\n\n"
    "Parameters\n"
    "----------\n"
    "stop_ids : list of str\n"
    "    Each snapped stop once; ``from_index`` and ``to_index`` are\n"
    "    positions into this list.\n"
    "from_index, to_index : numpy.ndarray of uint32\n"
    "    Positions of each edge's origin and destination in ``stop_ids``.\n"
    "seconds : numpy.ndarray of uint32\n"
    "    Walking time of each edge.\n"
    "meters : numpy.ndarray of float64\n"
    "    Walked street-path length of each edge.\n\n"
    "The edge list must be transitively closed: routing relaxes a single\n"
    "transfer hop per round; a set that is not closed is still installed,\n"
    "with a UserWarning as in set_transfers. The installed set replaces the\n"
    "previous footpaths and drops the rental and carriage transfer sets\n"
    "computed from them.");

PyMethodDef kMethods[] = {
    kSetTransfers.def(&set_transfers, kSetTransfersDoc),
    kSetTransferArrays.def(&set_transfer_arrays, kSetTransferArraysDoc),
};

MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace network

}  // namespace pelmor_py

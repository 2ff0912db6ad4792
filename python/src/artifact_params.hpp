#pragma once
// The parameters of save and load, shared by TransportNetwork and StreetNetwork.
#include <string>

#include "params.hpp"

namespace pelmor_py::artifact_params {

inline constexpr auto kSave = params::method("save", params::Required<std::string>{"path"});
inline constexpr auto kLoad =
    params::static_method("load", params::Required<std::string>{"path"}, params::Default<std::string>{"mmap", "off"},
                          params::NoneDefault<bool>{"verify"});

}  // namespace pelmor_py::artifact_params

#pragma once
// Warnings the engine gives outside any one result, such as a call whose
// points all fall off the streets: handed to the sink the host installed
// (the Python module logs them), else dropped.  Any thread may warn.
#include <string_view>

namespace pelmor_core::notices {

using Sink = void (*)(std::string_view message) noexcept;

// Replaces the sink; nullptr drops every later warning.
void install(Sink sink) noexcept;
void warn(std::string_view message) noexcept;

}  // namespace pelmor_core::notices

#pragma once
// Errors of the template readers: the same failure again, its text led by where it happened.
#include "platform/core/HResult.h"

#include <string>
#include <string_view>

namespace kf::settings {

// Throws e's HRESULT with "<where>: " in front of e's own text (given once, not twice).
[[noreturn]] inline void rethrowAt(const kf::core::HResultError& e, std::string_view where)
{
    std::string detail = e.what();
    const std::string message = ": " + kf::core::messageForHResult(e.hresult());
    if (detail.ends_with(message)) detail.resize(detail.size() - message.size());
    throw kf::core::HResultError(e.hresult(), std::string(where) + ": " + detail);
}

} // namespace kf::settings

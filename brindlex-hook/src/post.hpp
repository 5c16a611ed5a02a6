#pragma once

// The one HTTP exchange with the hook server.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"

namespace hook {

// Replies longer than this are refused; a decision is far smaller, so only a wrong server sends
// one.
inline constexpr std::size_t MAX_REPLY = 10'485'760;

// POSTs `body` to http://127.0.0.1:{port}{path}, never through a proxy, with `deadline` ending
// the whole exchange: connecting, sending, waiting and reading. Gives the reply body for status
// 200 or 204, or none on any failure (including a token that is not a valid header value, which
// sends nothing).
std::optional<std::string> post(const Config& config, std::string_view path, std::string_view body,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace hook

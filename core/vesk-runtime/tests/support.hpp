#pragma once

#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <vesk/runtime/runtime.hpp>

namespace vesk::runtime::testing {

namespace asio = boost::asio;

// Runs a single-threaded context until nothing is ready to run, leaving suspended coroutines
// suspended: interleavings become exact, with no sleeping and no timing.
inline void settle(asio::io_context& context) {
    context.restart();
    while (context.poll() > 0) {
        context.restart();
    }
}

inline Runtime started(RuntimeOptions options = {}) {
    auto rt = Runtime::start(options);
    EXPECT_TRUE(rt.has_value());
    return std::move(*rt);
}

// Everything a receiver gives without waiting, up to and including the first Closed.
template <class Receiver>
std::vector<typename Receiver::Received> drain(Receiver& rx) {
    std::vector<typename Receiver::Received> out;
    while (auto received = rx.try_receive()) {
        out.push_back(std::move(*received));
        if (std::holds_alternative<Closed>(out.back())) {
            break;
        }
    }
    return out;
}

}  // namespace vesk::runtime::testing

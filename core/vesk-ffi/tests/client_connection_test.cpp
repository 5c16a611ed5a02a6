/*
 * Checks which commands on a phone's connection are refused with a warning and which vanish
 * quietly. Warnings captures the diagnostic events as text, and unconnected supplies a connection
 * that has no host to reach. Each test creates Warnings first, so that it is destroyed after the
 * connection and still listens while that goes away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vesk/runtime/diag.hpp>
#include <vesk/session/identity.hpp>

#include "app.hpp"
#include "client_connection.hpp"

namespace vesk_ffi {
namespace {

using namespace std::chrono_literals;
using test::App;
using test::Interface;

// The warnings the phone side reports while a test runs.
class Warnings {
  public:
    Warnings() {
        // The sink holds a pointer to this object, so the destructor must replace it with an empty
        // one. A field is appended as name=value, which gives texts such as "tile shot too large;
        // dropped len=4".
        vesk::runtime::diag::set_sink([this](const vesk::runtime::diag::Event& e) {
            std::string text(e.message);
            for (const auto& f : e.fields)
                text += " " + std::string(f.name) + "=" + std::string(f.value);
            std::lock_guard lock(mutex_);
            seen_.push_back(text);
        });
    }
    ~Warnings() { vesk::runtime::diag::set_sink({}); }
    std::vector<std::string> seen() {
        // Returns a copy made under the lock, because events may arrive from another thread while
        // the test compares.
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// A connection with nowhere to go: it ends at once, so every command finds no writer.
Ref<ClientConnection> unconnected() {
    App::get().register_tables();
    ConnectRequest request{
        vesk::session::Identity::generate().value(), "phone", "1", "", {}, 0, {}};
    return ClientConnection::start(std::move(request),
                                   ForeignClientListener(App::get().new_handle()));
}

TEST(ClientConnection, RefusesOversizedPicturesBeforeAnyTask) {
    Warnings warnings;
    auto connection = unconnected();
    // Base64 turns each started group of 3 bytes into 4 characters: 153,600 bytes make exactly
    // 204,800, and one byte more makes 204,804, the length in the warnings.
    const Bytes largest(153'600, 0xFF);  // 204,800 characters of base64
    const Bytes too_large(153'601, 0xFF);
    connection->send_tile_shot(std::string(128, 'k'), largest);
    connection->send_tile_shot("k", too_large);
    // The key is at fault here, being one over the 128 accepted above, yet len=4 is the base64
    // length of the three picture bytes.
    connection->send_tile_shot(std::string(129, 'k'), Bytes{1, 2, 3});
    connection->send_mirror_frame(largest, 1, 1, 0, 0, 1, 1, 0, 0);
    connection->send_mirror_frame(too_large, 1, 1, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(warnings.seen(), (std::vector<std::string>{
                                   "tile shot too large; dropped len=204804",
                                   "tile shot too large; dropped len=4",
                                   "mirror frame too large; dropped len=204804",
                               }));
}

TEST(ClientConnection, CommandsWithoutAWriterAreDroppedSilently) {
    Warnings warnings;
    auto connection = unconnected();
    ASSERT_TRUE([&] {
        // Polls for up to about five seconds, 500 times 10 ms; the check after the loop decides,
        // since the loop also ends when the tries run out.
        for (int i = 0; i < 500 && App::get().calls("disconnected").empty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return !App::get().calls("disconnected").empty();
    }());
    connection->decide("r", true);
    connection->answer("r", {{"b", "2"}, {"a", "1"}});
    connection->action("mic.toggle", std::nullopt);
    connection->send_prompt("s", "hello");
    connection->cancel();
    // Leaves time for a warning raised on another thread to arrive before its absence is asserted.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(warnings.seen().empty());
}

}  // namespace
}  // namespace vesk_ffi

/*
 * Runs a real agent and its phones in one process, talking TLS over loopback, and records what the
 * agent reports. AgentFixture owns the runtime, the identities, the trust store and the recorders;
 * a test calls serve before it asks for phone_options, because the port is known only then. Test
 * bodies stay synchronous: helpers give a coroutine to the runtime and block for its result, while
 * the agent's callbacks land in mutex-guarded logs that tests poll with eventually. RawPhone goes
 * below the client library, down to single frames and TLS records.
 */
#pragma once

// A real agent on 127.0.0.1 and real phones over pinned TLS, for the server and session tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/connected_phones.hpp>
#include <vesk/agent/events.hpp>
#include <vesk/agent/extras.hpp>
#include <vesk/agent/media.hpp>
#include <vesk/agent/server.hpp>
#include <vesk/client/session.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/session/tls_stream.hpp>
#include <vesk/transport/lan_acceptor.hpp>
#include <vesk/transport/lan_connector.hpp>

namespace vesk::agent::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits for a condition that another thread brings about; fails the test after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so one that already holds costs no sleep
    // and even a limit of zero gets one try.
    while (!condition()) {
        // Running out of time only returns false; the caller has to put the result into an EXPECT
        // or ASSERT.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What the agent told the app, in order.
class RecordingEvents final : public AgentEvents {
  public:
    // Each callback becomes one flat string, so a test can compare a whole sequence of events with
    // a list of literals.
    void device_paired(session::PairedDevice device) override {
        add("paired " + device.spki + " " + device.name);
    }
    void device_connected(std::string spki) override { add("connected " + spki); }
    void device_disconnected(std::string spki) override { add("disconnected " + spki); }
    void pairing_closed() override { add("pairing_closed"); }

    // Returns a copy made under the lock, so the caller can walk it while the agent's threads go
    // on adding.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // `count` is the total since the start, not the number of new entries: with two already
    // logged, wait_for(2) returns at once and wait_for(3) waits for the next.
    bool wait_for(std::size_t count) const {
        return eventually([&] { return log().size() >= count; });
    }

  private:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// The core's diagnostic events during one test.
class DiagCapture {
  public:
    struct Event {
        runtime::diag::Level level;
        std::string module;
        std::string message;
        std::map<std::string, std::string> fields;
    };

    // The sink keeps a bare pointer to this object, which is why the destructor has to take the
    // sink away again.
    DiagCapture() {
        runtime::diag::set_sink([this](const runtime::diag::Event& e) {
            // The text is copied into strings of its own, so an Event stays valid after the sink
            // returns.
            Event copy{e.level, std::string(e.module), std::string(e.message), {}};
            for (const auto& f : e.fields)
                copy.fields[std::string(f.name)] = std::string(f.value);
            // Locked only once the copy is complete, to keep reporting threads from waiting for
            // each other's copying.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(copy));
        });
    }
    ~DiagCapture() { runtime::diag::set_sink({}); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The reasons of the "connection ended" events so far.
    std::vector<std::string> ended() const {
        std::vector<std::string> reasons;
        for (const Event& e : events()) {
            // A matching event without a "reason" field makes at() throw instead of being passed
            // over.
            if (e.message == "connection ended")
                reasons.push_back(e.fields.at("reason"));
        }
        return reasons;
    }
    bool wait_for_ended(std::size_t count) const {
        return eventually([&] { return ended().size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Unlike the other recorders it has no accessor: a test that reads `commands` while the agent runs
// must hold `mutex` itself.
class RecordingMedia final : public MediaPlatform {
  public:
    void command(const proto::MediaCommand& c) override {
        std::lock_guard lock(mutex);
        commands.push_back(c);
    }
    std::mutex mutex;
    std::vector<proto::MediaCommand> commands;
};

class RecordingExtras final : public ExtrasPlatform {
  public:
    void perform(const std::string& name, const std::optional<std::string>& arg) override {
        // Throws before anything is logged, so a failed call leaves no entry.
        if (fail_perform)
            throw std::runtime_error("the app failed");
        // No argument gives "perform name"; an empty one still gives the colon, "perform name:".
        add("perform " + name + (arg ? ":" + *arg : ""));
    }
    void layout_received(const std::string& spki, const std::string& json) override {
        // Four characters of the key are enough to tell a test's phones apart and keep the
        // expected strings short.
        add("layout " + spki.substr(0, 4) + " " + json);
    }
    void mirror_frame(const std::string&, const MirrorFrame& frame) override {
        add("mirror_frame " + std::to_string(frame.page));
    }
    void tile_shot(const std::string&, const std::string& key, const std::string&) override {
        add("tile_shot " + key);
    }
    void input(const proto::InputEvent&) override { add("input"); }
    std::optional<std::string> send_prompt(const std::string& id, const std::string& t) override {
        // Logged before while_typing runs and with the lock released again, so a test can see the
        // prompt in log() while the typing is still held up.
        add("prompt " + id + " " + t);
        if (while_typing)
            while_typing();
        return std::nullopt;
    }

    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Atomic because the test flips it while the agent may be calling perform on another thread.
    std::atomic<bool> fail_perform{false};
    // Set before any phone connects: what typing a prompt waits for, as the app's main thread.
    std::function<void()> while_typing;

  private:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// An agent with all three hubs, serving on 127.0.0.1.
class AgentFixture : public ::testing::Test {
  protected:
    AgentFixture()
        : runtime_(std::move(runtime::Runtime::start().value())),
          agent_identity_(session::Identity::generate().value()),
          phone_identity_(session::Identity::generate().value()),
          trust_(std::make_shared<session::AgentTrust>()),
          hub_(std::make_shared<claude::AgentHub>(std::nullopt)),
          media_(MediaHub::create(media_platform_)),
          extras_(ExtrasHub::create(extras_platform_)) {}

    ~AgentFixture() override {
        // The server goes first, while the runtime can still run its work. After join no runtime
        // thread is left to call into the recorders and hubs, which are destroyed after this body.
        server_.reset();
        runtime_.stop();
        runtime_.join();
    }

    // The metrics are the fixture's own, unless a metrics thread's are given.
    void serve(ServeLimits limits = {}, bool with_hubs = true,
               std::optional<MetricsReceiver> metrics = std::nullopt) {
        // Port 0 lets the system pick a free port, so test processes running side by side don't
        // collide.
        asio::ip::tcp::acceptor listener(runtime_.executor(),
                                         {asio::ip::make_address("127.0.0.1"), 0});
        // Has to be read before the next line moves the listener away.
        port_ = listener.local_endpoint().port();
        auto acceptor = std::make_shared<transport::LanAcceptor>(std::move(listener), port_);
        // The hubs start as null and stay so when with_hubs is false; the metrics and phones_ are
        // passed either way.
        Sources sources{metrics ? std::move(*metrics) : metrics_.subscribe(), nullptr, nullptr,
                        nullptr, phones_};
        if (with_hubs) {
            sources.hub = hub_;
            sources.media = media_;
            sources.extras = extras_;
        }
        auto served = agent::serve(runtime_, acceptor, agent_identity_, trust_, "Mac", "1.0",
                                   events_, std::move(sources), limits);
        // A failed ASSERT returns from serve only: the test body goes on, with server_ unchanged,
        // unless it checks HasFatalFailure.
        ASSERT_TRUE(served) << served.error().message();
        server_.emplace(std::move(*served));
    }

    void pair_phone(const std::string& name = "Phone") {
        // The agent shares this trust store. The default name differs from the one phone_options
        // announces, so a test can tell the two apart.
        trust_->add_paired({phone_identity_.spki, name});
    }

    // Copies port_ as it is now, which is 0 until serve has run. The agent's spki is the key the
    // phone expects to meet.
    client::ConnectOptions phone_options(std::optional<std::string> token = std::nullopt) {
        return client::ConnectOptions{{{"127.0.0.1", port_}}, phone_identity_, agent_identity_.spki,
                                      "Anna's iPhone",        "2.0",           std::move(token)};
    }

    vesk::expected<client::Established, client::ClientError> connect_phone(
        client::ConnectOptions options) {
        const transport::LanConnector connector(6s);
        return runtime_.block_on(client::Session::connect(connector, std::move(options)));
    }

    // The next message within five seconds; none when the stream failed or nothing came.
    std::optional<proto::AgentMessage> next(client::SessionReader& reader) {
        // The reader comes in as a parameter because parameters live in the coroutine's own frame,
        // while captures would live in the lambda object.
        auto read = runtime_.block_on(
            [](client::SessionReader& r) -> asio::awaitable<std::optional<proto::AgentMessage>> {
                using namespace asio::experimental::awaitable_operators;
                asio::steady_timer timer(co_await asio::this_coro::executor, 5s);
                // Whichever operand finishes first cancels the other; index 0 is the read, index 1
                // the timer. A failed read comes back as a value, so it also counts as finished
                // and ends the wait early.
                auto done = co_await (r.read() || timer.async_wait(asio::use_awaitable));
                if (done.index() == 1)
                    co_return std::nullopt;
                auto& frame = std::get<0>(done);
                if (!frame)
                    co_return std::nullopt;
                co_return std::move(*frame);
            }(reader));
        return read;
    }

    // The next message of type T, skipping others; null when none came.
    template <class T>
    std::optional<T> next_of(client::SessionReader& reader) {
        // Bounds the number of skipped messages, since a steady stream of other types would keep
        // next from ever timing out. Skipped messages are gone, so a test must ask for types in
        // the order they arrive.
        for (int i = 0; i < 50; ++i) {
            auto message = next(reader);
            if (!message)
                return std::nullopt;
            if (auto* m = message->get_if<T>())
                return std::move(*m);
        }
        return std::nullopt;
    }

    void send(client::SessionWriter& writer, proto::ClientMessage message) {
        auto sent = runtime_.block_on(writer.send(std::move(message)));
        ASSERT_TRUE(sent) << sent.error().message();
    }

    // Declared first and so destroyed last, after the members that may still refer to its
    // executor.
    runtime::Runtime runtime_;
    session::Identity agent_identity_;
    session::Identity phone_identity_;
    std::shared_ptr<session::AgentTrust> trust_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    // The two platforms must stay above the hubs: the constructor hands them to MediaHub::create
    // and ExtrasHub::create, and members are initialised in the order of declaration.
    std::shared_ptr<RecordingMedia> media_platform_ = std::make_shared<RecordingMedia>();
    std::shared_ptr<RecordingExtras> extras_platform_ = std::make_shared<RecordingExtras>();
    std::shared_ptr<claude::AgentHub> hub_;
    std::shared_ptr<MediaHub> media_;
    std::shared_ptr<ExtrasHub> extras_;
    runtime::Watch<std::optional<proto::SystemMetrics>> metrics_{std::nullopt};
    std::shared_ptr<ConnectedPhones> phones_ = std::make_shared<ConnectedPhones>();
    // Optional so that it can start empty, be filled by serve and be ended by the destructor ahead
    // of the runtime.
    std::optional<AgentServer> server_;
    std::uint16_t port_ = 0;
    // Declared last, so it misses events from starting the runtime, and is destroyed first, by
    // which time the runtime's threads have been joined.
    DiagCapture diag_;
};

inline proto::ClientMessage hello(std::uint32_t min = 1, std::uint32_t max = 1) {
    return proto::ClientMessage::Hello{{min, max, {proto::Encoding::json}, {}, "Raw", "1"}};
}

// A phone that speaks the protocol by hand, to send what a well-behaved phone never would.
class RawPhone {
  public:
    // `receive_buffer`, when given, bounds what the phone's socket takes in without reading, so
    // that a phone that stops reading stalls the agent's writes soon. `from` is the loopback
    // address the phone connects from, so that one test can play several hosts of the LAN.
    RawPhone(runtime::Runtime& runtime, std::uint16_t port, const session::Identity& identity,
             const std::string& agent_spki, std::optional<int> receive_buffer = std::nullopt,
             const std::string& from = "127.0.0.1")
        : runtime_(runtime) {
        // Made before connecting, as a phone does: the agent gives a connection only so long to
        // send its first byte, and making it is slow under the sanitizers.
        auto config = session::client_config(identity, agent_spki);
        // EXPECT rather than ASSERT, since ASSERT returns from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(config);
        // Binding to `from` before connecting fixes the source address the agent sees; port 0
        // leaves the port to the system.
        asio::ip::tcp::socket socket(runtime_.executor(), {asio::ip::make_address(from), 0});
        boost::system::error_code failed;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, failed);
        EXPECT_FALSE(failed) << failed.message();
        // Sends small writes at once instead of holding them back to be merged.
        socket.set_option(asio::ip::tcp::no_delay(true), failed);
        if (receive_buffer)
            socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        stream_ = std::make_shared<session::TlsStream>(
            session::client_stream(std::move(socket), *config));
        // Kept for the test to judge, as a refused phone may be just what it wants. Under TLS 1.3
        // a client can finish before the server has judged its certificate, so true doesn't prove
        // that the agent let the phone in.
        handshake_ok_ =
            runtime_.block_on([](std::shared_ptr<session::TlsStream> s) -> asio::awaitable<bool> {
                auto [failure] = co_await s->async_handshake(asio::ssl::stream_base::client,
                                                             asio::as_tuple(asio::use_awaitable));
                co_return !failure;
            }(stream_));
    }

    bool handshake_ok() const { return handshake_ok_; }

    // True means the frame was written to the stream, not that the agent has read or accepted it.
    bool write(const proto::ClientMessage& message) {
        return runtime_.block_on([](std::shared_ptr<session::TlsStream> s,
                                    proto::ClientMessage m) -> asio::awaitable<bool> {
            co_return (co_await proto::write_frame(*s, m)).has_value();
        }(stream_, message));
    }

    // The next message, or the read failure; a timeout reads as "timed out".
    vesk::expected<proto::AgentMessage, std::string> read(std::chrono::milliseconds limit = 5s) {
        return runtime_.block_on(
            [](std::shared_ptr<session::TlsStream> s, std::chrono::milliseconds limit)
                -> asio::awaitable<vesk::expected<proto::AgentMessage, std::string>> {
                using namespace asio::experimental::awaitable_operators;
                asio::steady_timer timer(co_await asio::this_coro::executor, limit);
                auto done = co_await (proto::read_frame<proto::AgentMessage>(*s) ||
                                      timer.async_wait(asio::use_awaitable));
                if (done.index() == 1)
                    co_return vesk::unexpected(std::string("timed out"));
                auto& frame = std::get<0>(done);
                if (!frame)
                    co_return vesk::unexpected(frame.error().message());
                co_return std::move(*frame);
            }(stream_, limit));
    }

    // The frames of the next TLS record, undecoded: what the agent writes in one piece (up to a
    // record's size) arrives in one record, and each separate write in a record of its own.
    vesk::expected<std::vector<std::string>, std::string> read_record(
        std::chrono::milliseconds limit = 5s) {
        auto record = runtime_.block_on(
            [](std::shared_ptr<session::TlsStream> s, std::chrono::milliseconds limit)
                -> asio::awaitable<vesk::expected<std::string, std::string>> {
                using namespace asio::experimental::awaitable_operators;
                // A TLS record carries at most 16 KiB of plaintext, so 64 KiB has room for a whole
                // one.
                std::string bytes(1 << 16, '\0');
                asio::steady_timer timer(co_await asio::this_coro::executor, limit);
                const auto into = asio::buffer(bytes);
                // as_tuple turns a read error into a value. As an exception it would not count as
                // a success for ||, which would wait on for the timer and report "timed out"
                // instead of the real failure.
                auto done =
                    co_await (s->async_read_some(into, asio::as_tuple(asio::use_awaitable)) ||
                              timer.async_wait(asio::use_awaitable));
                if (done.index() == 1)
                    co_return vesk::unexpected(std::string("timed out"));
                const auto [failure, n] = std::get<0>(done);
                if (failure)
                    co_return vesk::unexpected(failure.message());
                bytes.resize(n);
                co_return bytes;
            }(stream_, limit));
        if (!record)
            return vesk::unexpected(std::move(record).error());
        std::vector<std::string> frames;
        std::string_view rest = *record;
        while (!rest.empty()) {
            if (rest.size() < 4)
                return vesk::unexpected(std::string("a frame split across records"));
            // The length is four bytes, highest first: 00 00 01 02 gives 1 * 256 + 2 = 258.
            // Without the unsigned cast a byte from 0x80 up could be sign-extended and spoil the
            // higher bits.
            std::size_t length = 0;
            for (int i = 0; i < 4; ++i)
                length =
                    (length << 8) | static_cast<unsigned char>(rest[static_cast<std::size_t>(i)]);
            // The check above guarantees at least four bytes, so the subtraction can't wrap
            // around.
            if (rest.size() - 4 < length)
                return vesk::unexpected(std::string("a frame split across records"));
            frames.emplace_back(rest.substr(4, length));
            // Steps over prefix and body: a 9-byte record with lengths 1 and 0 leaves 4 bytes
            // after the first frame and none after the second, giving two frames, the last one
            // empty.
            rest.remove_prefix(4 + length);
        }
        return frames;
    }

  private:
    // Only a reference: the runtime must outlive the phone.
    runtime::Runtime& runtime_;
    std::shared_ptr<session::TlsStream> stream_;
    bool handshake_ok_ = false;
};

}  // namespace vesk::agent::test

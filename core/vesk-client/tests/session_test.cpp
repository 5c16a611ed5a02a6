/*
 * Checks the phone's session against a scripted agent over real TCP and TLS on the loopback
 * address. The fixture owns a runtime, one identity per side and the agents; a test adds an agent
 * with a list of steps, connects, and then compares the outcome with the frames the agent
 * recorded. The agent runs on the runtime while the test body blocks on its own thread, so what
 * they share is locked or atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/client/session.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/session/tls_stream.hpp>
#include <vesk/transport/lan_connector.hpp>

namespace vesk::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using proto::AgentMessage;
using proto::ClientMessage;

// What the scripted agent does after each message it receives.
struct Step {
    // The message below is used only by reply; silence and hang_up leave it at its default.
    enum class Kind { reply, stay_silent, close } kind = Kind::reply;
    AgentMessage message;
};

Step reply(AgentMessage m) {
    return {Step::Kind::reply, std::move(m)};
}
const Step silence{Step::Kind::stay_silent, {}};
const Step hang_up{Step::Kind::close, {}};

proto::Welcome mac() {
    proto::Welcome w;
    w.agent_name = "Studio";
    return w;
}

// Builds the agent's error message. The code decides how connect classifies it, and the text shows
// whether the agent's wording reaches the user.
AgentMessage refusal(proto::ErrorCode code, std::string text) {
    return AgentMessage::Error{{code, std::move(text)}};
}

// An agent on 127.0.0.1 that runs the pinned TLS handshake for real and then plays a script.
class ScriptedAgent {
  public:
    // Port 0 lets the system pick a free port, which port() reads back, so several agents can
    // listen at once.
    ScriptedAgent(runtime::Runtime& runtime, const session::Identity& identity,
                  const std::string& phone_spki, std::vector<Step> steps)
        : listener_(runtime.executor(), {asio::ip::make_address("127.0.0.1"), 0}),
          steps_(std::move(steps)) {
        // The phone's key is trusted from the start, even in the pairing cases. TLS therefore
        // succeeds there, and whether the phone counts as paired is decided by the script alone.
        auto trust = std::make_shared<session::AgentTrust>();
        trust->add_paired({phone_spki, "phone"});
        tls_ = session::server_config(identity, trust).value();
        // Spawned last because serve() uses tls_ and may start on another thread at once. It keeps
        // using this object, which must stay at the same address until the runtime has stopped.
        runtime.spawn(serve());
    }

    std::uint16_t port() const { return listener_.local_endpoint().port(); }
    int connections() const { return connections_; }
    // Returns a copy made under the lock, because serve() may append while the test looks at the
    // result.
    std::vector<ClientMessage> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    asio::awaitable<void> serve() {
        // Serves one connection at a time: the next accept happens only after the current phone
        // has gone or the script has closed on it.
        for (;;) {
            auto socket = co_await listener_.async_accept(asio::use_awaitable);
            // Counted before the TLS handshake, so a count of 0 shows that no TCP connection was
            // accepted at all.
            ++connections_;
            auto stream = std::make_shared<session::TlsStream>(
                session::server_stream(std::move(socket), tls_));
            auto [failure] = co_await stream->async_handshake(asio::ssl::stream_base::server,
                                                              asio::as_tuple(asio::use_awaitable));
            // A phone that rejects this agent's key ends up here, and the agent goes back to
            // accepting.
            if (failure)
                continue;
            // Step i answers frame i: step 0 follows hello and step 1 follows pair. The count
            // restarts for each connection.
            for (std::size_t i = 0;; ++i) {
                auto frame = co_await proto::read_frame<ClientMessage>(*stream);
                if (!frame)
                    break;
                {
                    // The inner block releases the lock before the next suspension. Holding it
                    // across a co_await could block received() or unlock on a different thread.
                    std::lock_guard lock(mutex_);
                    received_.push_back(*frame);
                }
                // Past the end of the script the agent goes on reading and recording without
                // answering, which lets a one-step script collect later decisions.
                if (i >= steps_.size())
                    continue;
                // Leaving the loop drops the last reference to the stream, and that closes the
                // connection.
                if (steps_[i].kind == Step::Kind::close)
                    break;
                if (steps_[i].kind == Step::Kind::stay_silent)
                    continue;
                const AgentMessage& message = steps_[i].message;
                if (!co_await proto::write_frame(*stream, message))
                    break;
            }
        }
    }

    asio::ip::tcp::acceptor listener_;
    std::vector<Step> steps_;
    session::TlsConfig tls_;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<ClientMessage> received_;
};

// Holds what every test needs: a running runtime, a fresh key pair for each side and the agents
// created so far.
class PhoneSessionTest : public ::testing::Test {
  protected:
    PhoneSessionTest()
        : runtime_(std::move(runtime::Runtime::start().value())),
          mac_(session::Identity::generate().value()),
          phone_(session::Identity::generate().value()) {}

    // The agents' tasks refer to them, so they all stay until the runtime has stopped.
    ~PhoneSessionTest() override {
        // Stopping and joining here, in the destructor body, comes before any member is destroyed,
        // so no task can touch an agent that is already gone.
        runtime_.stop();
        runtime_.join();
    }

    // Creates an agent that has the key the phone expects. The returned reference stays valid when
    // more agents are added.
    ScriptedAgent& agent(std::vector<Step> steps) {
        return agents_.emplace_back(runtime_, mac_, phone_.spki, std::move(steps));
    }

    ConnectOptions options(std::vector<transport::Target> addresses,
                           std::optional<std::string> token = std::nullopt) {
        // The final 1s is the reply timeout, short enough that the silent cases end quickly.
        return ConnectOptions{std::move(addresses), phone_, mac_.spki, "Phone", "2.0",
                              std::move(token),     1s};
    }

    // Points at the agent added last, so it must be called after agent().
    std::vector<transport::Target> at_agent() { return {{"127.0.0.1", agents_.back().port()}}; }

    vesk::expected<Established, ClientError> connect(ConnectOptions o) {
        // Lives on this stack frame, which is enough because block_on returns only when connect
        // has finished.
        const transport::LanConnector connector(2s);
        return runtime_.block_on(Session::connect(connector, std::move(o)));
    }

    // A port on which nothing listens.
    static std::uint16_t closed_port() {
        asio::io_context io;
        // Binding to port 0 reserves a free port; the probe closes on return, which leaves that
        // port without a listener.
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        return probe.local_endpoint().port();
    }

    runtime::Runtime runtime_;
    session::Identity mac_;
    session::Identity phone_;
    // A list, because tests and running tasks keep references to the agents, and adding to a list
    // moves no element.
    std::list<ScriptedAgent> agents_;
};

// Covers three outcomes of the address loop: a later address works, there are no addresses, and
// every address fails.
TEST_F(PhoneSessionTest, TriesAddressesInOrder) {
    agent({reply(AgentMessage::Welcome{mac()})});
    // The refusing address comes first, so success proves that the loop moved on to the second.
    const transport::Target refusing{"127.0.0.1", closed_port()};
    auto up = connect(options({refusing, at_agent()[0]}));
    ASSERT_TRUE(up) << up.error().message();
    EXPECT_EQ(up->welcome.agent_name, "Studio");

    auto none = connect(options({}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "could not reach the Mac: no address");

    const transport::Target also_refusing{"127.0.0.1", closed_port()};
    auto down = connect(options({refusing, also_refusing}));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind(), ClientError::Kind::unreachable);
    // The words after the prefix come from the connector, so just the prefix is checked.
    EXPECT_NE(down.error().message().find("could not reach the Mac: "), std::string::npos);
}

TEST_F(PhoneSessionTest, AWrongKeyEndsTheAttempt) {
    auto& right = agent({reply(AgentMessage::Welcome{mac()})});
    // Trusts the same phone but has a key of its own, so the only mismatch is the one the phone's
    // pin check must find.
    auto& impostor = agents_.emplace_back(runtime_, session::Identity::generate().value(),
                                          phone_.spki, std::vector<Step>{});
    auto refused = connect(options({{"127.0.0.1", impostor.port()}, {"127.0.0.1", right.port()}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "secure connection failed: agent key does not match the paired key");
    EXPECT_EQ(right.connections(), 0);  // later addresses are not tried after a TLS failure
}

// Runs the handshake through a table of agent scripts and checks the result, the error text and
// the frames that reached the agent.
TEST_F(PhoneSessionTest, AnswersToHello) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::string> token;
        // Has three states: true and false are the expected flag of a successful connection, and
        // an empty value means that failure is checked instead.
        std::optional<bool> newly_paired;  // none: the connection fails
        std::string failure;
        std::size_t sent;  // messages the agent received
    };
    const std::string token(32, 'a');
    // A sent count of 1 means the exchange ended after hello, and 2 means a pair message followed.
    // The two not-paired rows differ on purpose: after hello the agent's text is replaced by the
    // fixed wording, after pair it is shown as a refusal.
    const std::vector<Case> cases = {
        {"welcome, token unused", {reply(AgentMessage::Welcome{mac()})}, token, false, "", 1},
        {"pairing without a token",
         {reply(AgentMessage::PairingRequired{})},
         std::nullopt,
         std::nullopt,
         "this iPhone is not paired with the Mac",
         1},
        {"pairing with a token",
         {reply(AgentMessage::PairingRequired{}), reply(AgentMessage::Paired{mac()})},
         token,
         true,
         "",
         2},
        {"not paired after hello",
         {reply(refusal(proto::ErrorCode::not_paired, "ignored"))},
         token,
         std::nullopt,
         "this iPhone is not paired with the Mac",
         1},
        {"another error after hello",
         {reply(refusal(proto::ErrorCode::incompatible_version, "no common protocol version"))},
         token,
         std::nullopt,
         "the Mac refused: no common protocol version",
         1},
        {"wrong token",
         {reply(AgentMessage::PairingRequired{}),
          reply(refusal(proto::ErrorCode::invalid_token, "wrong pairing token"))},
         token,
         std::nullopt,
         "the Mac refused: wrong pairing token",
         2},
        {"not paired after pair",
         {reply(AgentMessage::PairingRequired{}),
          reply(refusal(proto::ErrorCode::not_paired, "gone"))},
         token,
         std::nullopt,
         "the Mac refused: gone",
         2},
        {"paired first",
         {reply(AgentMessage::Paired{mac()})},
         token,
         std::nullopt,
         "unexpected reply from the Mac",
         1},
        {"metrics first",
         {reply(AgentMessage::Metrics{})},
         token,
         std::nullopt,
         "unexpected reply from the Mac",
         1},
        {"welcome after pair",
         {reply(AgentMessage::PairingRequired{}), reply(AgentMessage::Welcome{mac()})},
         token,
         std::nullopt,
         "unexpected reply from the Mac",
         2},
        {"silent", {silence}, token, std::nullopt, "timed out", 1},
        {"silent after pair",
         {reply(AgentMessage::PairingRequired{}), silence},
         token,
         std::nullopt,
         "timed out",
         2},
        {"hangs up", {hang_up}, token, std::nullopt, "protocol: connection closed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets an agent of its own, so its recorded frames start empty.
        auto& scripted = agent(c.steps);
        auto result = connect(options(at_agent(), c.token));
        if (c.newly_paired) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(result->newly_paired, *c.newly_paired);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.failure);
            // Checks both directions: the kind is not_paired exactly when the expected text is the
            // not-paired one.
            EXPECT_EQ(result.error().kind() == ClientError::Kind::not_paired,
                      c.failure == "this iPhone is not paired with the Mac");
        }
        result = vesk::unexpected(ClientError::timeout());  // drop the connection
        // No polling is needed: the agent records a frame before it acts on it, so a reply or a
        // hang-up seen by the phone implies the frame is stored. In the silent cases the
        // one-second timeout has passed first.
        const auto received = scripted.received();
        // Must stop the case on a mismatch, because the lines below index into the vector.
        ASSERT_EQ(received.size(), c.sent);
        const auto* hello = received[0].get_if<ClientMessage::Hello>();
        ASSERT_NE(hello, nullptr);
        EXPECT_EQ(hello->min_protocol_version, 1u);
        EXPECT_EQ(hello->max_protocol_version, 1u);
        EXPECT_EQ(hello->encodings, std::vector<proto::Encoding>{proto::Encoding::json});
        EXPECT_TRUE(hello->capabilities.empty());
        EXPECT_EQ(hello->device_name, "Phone");
        if (c.sent == 2) {
            // The token must arrive exactly as it was given in the options.
            EXPECT_EQ(received[1], ClientMessage(ClientMessage::Pair{token}));
        }
    }
}

TEST_F(PhoneSessionTest, WritesDecisions) {
    auto& scripted = agent({reply(AgentMessage::Welcome{mac()})});
    auto up = connect(options(at_agent()));
    ASSERT_TRUE(up);
    auto& writer = up->session.writer;
    ASSERT_TRUE(runtime_.block_on(writer.decide("r1", proto::Decision::deny)));
    ASSERT_TRUE(runtime_.block_on(
        writer.send_decision("r2", proto::Decision::allow, proto::Answers{{"Q", "A"}})));
    // A finished write does not mean that the agent has read the frame. This polls for hello plus
    // two decisions, for at most 500 × 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && scripted.received().size() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto received = scripted.received();
    ASSERT_EQ(received.size(), 3u);
    // Index 0 is hello. Comparing encoded text pins the JSON form, including that decide() leaves
    // out the answers member altogether.
    EXPECT_EQ(proto::encode(received[1]),
              R"({"type":"approval_decision","id":"r1","decision":"deny"})");
    EXPECT_EQ(proto::encode(received[2]),
              R"({"type":"approval_decision","id":"r2","decision":"allow","answers":{"Q":"A"}})");

    // Streams the session and both halves to check that each prints just its type name.
    std::ostringstream shown;
    shown << up->session << " " << up->session.reader << " " << writer;
    EXPECT_EQ(shown.str(), "Session SessionReader SessionWriter");
}

}  // namespace
}  // namespace vesk::client

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>

#include "src/connection.hpp"
#include "tests/support.hpp"

namespace vesk::agent::test {
namespace {

using proto::AgentMessage;
using proto::ClientMessage;
using proto::ErrorCode;

class ServerTest : public AgentFixture {
  protected:
    // The unpaired phone pairs with `token`; the app hears in order that the window closed, that
    // the phone is paired, and that it is connected.
    void expect_phone_pairs(const std::string& token) {
        auto phone = connect_phone(phone_options(token));
        ASSERT_TRUE(phone) << phone.error().message();
        EXPECT_TRUE(phone->newly_paired);
        ASSERT_TRUE(events_->wait_for(3));
        EXPECT_EQ(events_->log(), (std::vector<std::string>{
                                      "pairing_closed",
                                      "paired " + phone_identity_.spki + " Anna's iPhone",
                                      "connected " + phone_identity_.spki,
                                  }));
        EXPECT_TRUE(trust_->is_paired(phone_identity_.spki));
        EXPECT_FALSE(trust_->pairing_open());
    }
};

TEST_F(ServerTest, PairedPhoneIsWelcomedAndReported) {
    pair_phone();
    serve();
    auto phone = connect_phone(phone_options("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(phone) << phone.error().message();
    EXPECT_FALSE(phone->newly_paired);  // the token is not used when the phone is known
    EXPECT_EQ(phone->welcome.agent_name, "Mac");
    EXPECT_EQ(phone->welcome.protocol_version, 1u);
    const std::vector<proto::Capability> all = {
        {"system.metrics", 1}, {"agent.sessions", 2}, {"media", 1},        {"widgets", 1},
        {"layout.remote", 1},  {"layout.mirror", 2},  {"input.remote", 1},
    };
    EXPECT_EQ(phone->welcome.capabilities, all);
    ASSERT_TRUE(events_->wait_for(1));
    EXPECT_EQ(events_->log(), std::vector<std::string>{"connected " + phone_identity_.spki});
    EXPECT_TRUE(eventually([&] { return hub_->phones() == 1; }));
}

TEST_F(ServerTest, UnpairedPhonePairsWithTheWindowsToken) {
    serve();
    expect_phone_pairs(trust_->open_pairing(120s));
}

// A mistyped or guessed token costs one attempt, not the window: the app is not told, and the
// right token still pairs.
TEST_F(ServerTest, AWrongTokenIsRefusedAndLeavesTheWindowOpen) {
    serve();
    const std::string token = trust_->open_pairing(120s);
    auto refused = connect_phone(phone_options(std::string(32, '0')));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the Mac refused: wrong pairing token");
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended()[0], "refused: pairing refused");
    EXPECT_TRUE(events_->log().empty());
    EXPECT_TRUE(trust_->pairing_open());

    expect_phone_pairs(token);
}

TEST_F(ServerTest, UnknownPhoneWithoutAWindowIsRefusedInTheHandshake) {
    serve();
    auto refused = connect_phone(phone_options());
    ASSERT_FALSE(refused);
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended()[0].rfind("tls handshake failed: ", 0), 0u) << diag_.ended()[0];
    EXPECT_TRUE(events_->log().empty());
    EXPECT_EQ(hub_->phones(), 0u);
}

// Every refusal of the handshake: what the phone sends, what it is told, why the connection ends.
TEST_F(ServerTest, RefusesEveryHandshakeMisstep) {
    struct Case {
        const char* name;
        bool paired;
        std::vector<ClientMessage> sent;
        ErrorCode code;
        std::string message;
        std::string reason;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"pair before hello",
         true,
         {ClientMessage::Pair{"x"}},
         ErrorCode::bad_message,
         "expected hello",
         "refused: pair before hello",
         {}},
        {"unknown message first",
         true,
         {ClientMessage::Unknown{}},
         ErrorCode::bad_message,
         "expected hello",
         "refused: pair before hello",
         {}},
        {"versions 2 to 3",
         true,
         {hello(2, 3)},
         ErrorCode::incompatible_version,
         "no common protocol version",
         "refused: incompatible protocol version",
         {}},
        {"versions 0 to 0",
         true,
         {hello(0, 0)},
         ErrorCode::incompatible_version,
         "no common protocol version",
         "refused: incompatible protocol version",
         {}},
        {"inverted range",
         true,
         {hello(1, 0)},
         ErrorCode::incompatible_version,
         "no common protocol version",
         "refused: incompatible protocol version",
         {}},
        // A failed attempt like a wrong token: the window stays open, so the app hears nothing.
        {"no token",
         false,
         {hello(), ClientMessage::HistoryRequest{"s"}},
         ErrorCode::bad_message,
         "expected pair",
         "refused: unpaired device sent no token",
         {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        trust_ = std::make_shared<session::AgentTrust>();
        if (c.paired) {
            pair_phone();
        } else {
            trust_->open_pairing(120s);
        }
        events_ = std::make_shared<RecordingEvents>();
        serve();
        RawPhone phone(runtime_, port_, phone_identity_, agent_identity_.spki);
        ASSERT_TRUE(phone.handshake_ok());
        for (const ClientMessage& m : c.sent)
            ASSERT_TRUE(phone.write(m));
        auto reply = phone.read();
        if (!c.paired) {
            ASSERT_TRUE(reply && reply->is<AgentMessage::PairingRequired>());
            reply = phone.read();
        }
        ASSERT_TRUE(reply) << reply.error();
        const auto* error = reply->get_if<AgentMessage::Error>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->message, c.message);
        EXPECT_FALSE(phone.read());  // then the connection closes
        ASSERT_TRUE(diag_.wait_for_ended(i + 1));
        EXPECT_EQ(diag_.ended()[i], c.reason);
        EXPECT_EQ(events_->log(), c.events);
        EXPECT_EQ(trust_->pairing_open(), !c.paired);
        server_.reset();
    }
    EXPECT_EQ(hub_->phones(), 0u);
}

// Unpaired phones from other loopback addresses, playing other hosts of the LAN that try to pair.
class PairingWindowTest : public ServerTest {
  protected:
    using Reply = vesk::expected<AgentMessage, std::string>;

    // One attempt from `from`: hello, then `attempt` once the agent asks for the token. The
    // agent's answer, or why none came (a refusal in the TLS handshake, say).
    Reply attempt_from(const std::string& from, const ClientMessage& attempt) {
        RawPhone phone(runtime_, port_, guesser_, agent_identity_.spki, std::nullopt, from);
        if (!phone.write(hello()))
            return vesk::unexpected(std::string("hello not sent"));
        auto asked = phone.read();
        if (!asked)
            return asked;
        if (!asked->is<AgentMessage::PairingRequired>())
            return vesk::unexpected(std::string("not asked for the token"));
        if (!phone.write(attempt))
            return vesk::unexpected(std::string("attempt not sent"));
        return phone.read();
    }

    static void expect_error(const Reply& reply, ErrorCode code, const std::string& message) {
        ASSERT_TRUE(reply) << reply.error();
        const auto* error = reply->get_if<AgentMessage::Error>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, code);
        EXPECT_EQ(error->message, message);
    }

    static ClientMessage wrong_token() { return ClientMessage::Pair{std::string(32, '0')}; }
    static ClientMessage no_token() { return ClientMessage::HistoryRequest{"s"}; }

    session::Identity guesser_ = session::Identity::generate().value();
};

// Window after window, a host keeps failing while the user's phone pairs: the phone gets in every
// time, and the app hears of the window closing only when the phone pairs.
TEST_F(PairingWindowTest, APhonePairsWhileAnotherAddressKeepsFailing) {
    serve();
    constexpr int kWindows = 5;
    for (int window = 0; window < kWindows; ++window) {
        SCOPED_TRACE(window);
        const std::string token = trust_->open_pairing(120s);
        std::atomic<bool> stop{false};
        std::atomic<int> attempts{0};
        std::thread guesser([&] {
            for (int i = 0; !stop; ++i) {
                (void)attempt_from("127.0.0.2", i % 2 == 0 ? wrong_token() : no_token());
                ++attempts;
            }
        });
        // Both kinds of failure are in before the phone starts; more follow while it pairs.
        const bool failed_twice = eventually([&] { return attempts >= 2; });
        auto phone = connect_phone(phone_options(token));
        stop = true;
        guesser.join();
        ASSERT_TRUE(failed_twice);
        ASSERT_TRUE(phone) << phone.error().message();
        EXPECT_TRUE(phone->newly_paired);
        ASSERT_TRUE(trust_->remove_paired(phone_identity_.spki));
    }
    const auto log = events_->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "pairing_closed"), kWindows);
    EXPECT_EQ(
        std::count(log.begin(), log.end(), "paired " + phone_identity_.spki + " Anna's iPhone"),
        kWindows);
}

// Three failures from one address, of either kind, refuse it for the rest of the window: in the
// TLS handshake, and at the token check of a connection it had already brought that far. Every
// other address can still pair.
TEST_F(PairingWindowTest, AnAddressThatFailedThreeTimesIsRefusedForTheRestOfTheWindow) {
    serve();
    const std::string token = trust_->open_pairing(120s);
    RawPhone waiting(runtime_, port_, guesser_, agent_identity_.spki, std::nullopt, "127.0.0.2");
    ASSERT_TRUE(waiting.write(hello()));
    const auto asked = waiting.read();
    ASSERT_TRUE(asked && asked->is<AgentMessage::PairingRequired>());

    struct Case {
        ClientMessage attempt;
        ErrorCode code;
        std::string message;
        std::string reason;
    };
    const Case failures[] = {
        {wrong_token(), ErrorCode::invalid_token, "wrong pairing token",
         "refused: pairing refused"},
        {no_token(), ErrorCode::bad_message, "expected pair",
         "refused: unpaired device sent no token"},
        {ClientMessage::Pair{""}, ErrorCode::invalid_token, "wrong pairing token",
         "refused: pairing refused"},
    };
    std::size_t ended = 0;
    for (const Case& c : failures) {
        expect_error(attempt_from("127.0.0.2", c.attempt), c.code, c.message);
        ASSERT_TRUE(diag_.wait_for_ended(++ended));
        EXPECT_EQ(diag_.ended().back(), c.reason);
    }
    EXPECT_TRUE(events_->log().empty());
    EXPECT_TRUE(trust_->pairing_open());

    EXPECT_FALSE(attempt_from("127.0.0.2", ClientMessage::Pair{token}));
    ASSERT_TRUE(diag_.wait_for_ended(++ended));
    EXPECT_EQ(diag_.ended().back(), "tls handshake failed: unknown device and pairing is closed");

    ASSERT_TRUE(waiting.write(ClientMessage::Pair{token}));
    expect_error(waiting.read(), ErrorCode::pairing_closed, "no pairing window is open");
    ASSERT_TRUE(diag_.wait_for_ended(++ended));
    EXPECT_EQ(diag_.ended().back(), "refused: pairing refused");
    EXPECT_TRUE(events_->log().empty());

    expect_phone_pairs(token);
}

// Hosts that each stay under their own limit still close the window together at twenty failures;
// each is told what the phone would be told, and the app hears of the close once.
TEST_F(PairingWindowTest, TwentyFailuresInAllCloseTheWindow) {
    serve();
    const std::string token = trust_->open_pairing(120s);
    for (std::size_t i = 0; i < session::MAX_PAIRING_FAILURES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(events_->log().empty());
        ASSERT_TRUE(trust_->pairing_open());
        const std::string from =
            "127.0.0." + std::to_string(2 + i / session::MAX_PAIRING_FAILURES_PER_ADDRESS);
        if (i % 2 == 0) {
            expect_error(attempt_from(from, wrong_token()), ErrorCode::invalid_token,
                         "wrong pairing token");
        } else {
            expect_error(attempt_from(from, no_token()), ErrorCode::bad_message, "expected pair");
        }
        ASSERT_TRUE(diag_.wait_for_ended(i + 1));
    }
    EXPECT_EQ(events_->log(), std::vector<std::string>{"pairing_closed"});
    EXPECT_FALSE(trust_->pairing_open());

    EXPECT_FALSE(connect_phone(phone_options(token)));
    ASSERT_TRUE(diag_.wait_for_ended(session::MAX_PAIRING_FAILURES + 1));
    EXPECT_EQ(diag_.ended().back(), "tls handshake failed: unknown device and pairing is closed");
    EXPECT_FALSE(trust_->is_paired(phone_identity_.spki));
}

TEST_F(ServerTest, EachWaitHasItsLimit) {
    ServeLimits limits;
    limits.first_byte_timeout = 500ms;  // the handshake's own limit stays at 10 s
    limits.hello_timeout = 500ms;
    limits.pair_timeout = 300ms;
    serve(limits);

    // Part of nothing: a TCP connection that never starts TLS.
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    silent.connect({asio::ip::make_address("127.0.0.1"), port_});
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended()[0], "timed out waiting for tls handshake");

    pair_phone();
    RawPhone quiet(runtime_, port_, phone_identity_, agent_identity_.spki);
    ASSERT_TRUE(quiet.handshake_ok());
    ASSERT_TRUE(diag_.wait_for_ended(2));
    EXPECT_EQ(diag_.ended()[1], "timed out waiting for hello");

    trust_->remove_paired(phone_identity_.spki);
    trust_->open_pairing(120s);
    RawPhone late(runtime_, port_, phone_identity_, agent_identity_.spki);
    ASSERT_TRUE(late.write(hello()));
    auto asked = late.read();
    ASSERT_TRUE(asked && asked->is<AgentMessage::PairingRequired>());
    ASSERT_TRUE(diag_.wait_for_ended(3));
    EXPECT_EQ(diag_.ended()[2], "timed out waiting for pairing token");
    // A late phone leaves the window open for someone else.
    EXPECT_TRUE(trust_->pairing_open());
    EXPECT_TRUE(events_->log().empty());

    // A handshake that begins but never ends.
    server_.reset();
    limits.handshake_timeout = 300ms;
    serve(limits);
    asio::ip::tcp::socket stalled(io);
    stalled.connect({asio::ip::make_address("127.0.0.1"), port_});
    const char record_type = 0x16;
    asio::write(stalled, asio::buffer(&record_type, 1));
    ASSERT_TRUE(diag_.wait_for_ended(4));
    EXPECT_EQ(diag_.ended()[3], "timed out waiting for tls handshake");
}

// Silent connections from the loopback addresses 127.0.0.2 and up, `per_address` at a time each,
// every one reopened soon after the agent closes it: a slot flood from several hosts of the LAN.
class SilentFlood {
  public:
    SilentFlood(std::uint16_t port, int addresses, int per_address) {
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < per_address; ++i)
                asio::co_spawn(io_, lane(port, "127.0.0." + std::to_string(2 + a)), asio::detached);
        }
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SilentFlood() {
        io_.stop();
        thread_.join();
    }

    // Connections the agent has accepted and then closed.
    int closed() const { return closed_; }

  private:
    asio::awaitable<void> lane(std::uint16_t port, std::string address) {
        const asio::ip::tcp::endpoint from(asio::ip::make_address(address), 0);
        const asio::ip::tcp::endpoint agent(asio::ip::make_address("127.0.0.1"), port);
        asio::steady_timer pause(io_);
        for (;;) {
            asio::ip::tcp::socket socket(io_, from);
            auto [refused] =
                co_await socket.async_connect(agent, asio::as_tuple(asio::use_awaitable));
            if (!refused) {
                char byte = 0;
                auto buffer = asio::buffer(&byte, 1);
                co_await socket.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
                ++closed_;
            }
            // Soon, but not in a loop so tight that it uses up the ports of the machine.
            pause.expires_after(5ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }

    asio::io_context io_;
    std::atomic<int> closed_{0};
    std::thread thread_;
};

TEST_F(ServerTest, ASlotFloodWithoutCertificatesCannotKeepAPairedPhoneOut) {
    pair_phone();
    ServeLimits limits;
    // No slot is freed by a limit while the phone tries: only giving way lets it in.
    limits.first_byte_timeout = limits.handshake_timeout;
    serve(limits);
    // Five hosts, four silent connections each: more than the sixteen slots.
    SilentFlood flood(port_, 5, 4);
    ASSERT_TRUE(eventually([&] { return flood.closed() > 20; }));

    const auto deadline = std::chrono::steady_clock::now() + 3s;
    bool welcomed = false;
    while (!welcomed && std::chrono::steady_clock::now() < deadline)
        welcomed = connect_phone(phone_options()).has_value();
    EXPECT_TRUE(welcomed);
}

TEST_F(ServerTest, OneAddressHoldsAtMostFourUnfinishedHandshakes) {
    serve();
    asio::io_context io;
    const auto open_from = [&](const char* address) {
        asio::ip::tcp::socket socket(io, {asio::ip::make_address(address), 0});
        socket.connect({asio::ip::make_address("127.0.0.1"), port_});
        return socket;
    };
    std::vector<asio::ip::tcp::socket> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(open_from("127.0.0.2"));
    held.push_back(open_from("127.0.0.3"));

    const auto peer = [](const asio::ip::tcp::socket& socket) {
        return socket.local_endpoint().address().to_string() + ":" +
               std::to_string(socket.local_endpoint().port());
    };
    const auto refused = [&] {
        std::vector<std::string> peers;
        for (const auto& e : diag_.events()) {
            if (e.message == "connection limit reached")
                peers.push_back(e.fields.at("peer"));
        }
        return peers;
    };
    ASSERT_TRUE(eventually([&] { return !refused().empty(); }));
    EXPECT_EQ(refused(), std::vector<std::string>{peer(held[4])});
    char byte;
    boost::system::error_code ec;
    held[4].read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(ServerTest, AServerFullOfSessionsClosesNewConnectionsAtOnce) {
    ServeLimits limits;
    limits.max_connections = 2;
    serve(limits);
    pair_phone();
    const auto other = session::Identity::generate().value();
    trust_->add_paired({other.spki, "Other"});
    auto staying = connect_phone(
        {{{"127.0.0.1", port_}}, other, agent_identity_.spki, "Other", "2.0", std::nullopt});
    ASSERT_TRUE(staying);
    {
        auto leaving = connect_phone(phone_options());
        ASSERT_TRUE(leaving);

        // Welcomed phones keep their slots: a new connection is closed before any TLS byte.
        asio::io_context io;
        asio::ip::tcp::socket late(io);
        late.connect({asio::ip::make_address("127.0.0.1"), port_});
        const std::string peer = "127.0.0.1:" + std::to_string(late.local_endpoint().port());
        ASSERT_TRUE(eventually([&] {
            for (const auto& e : diag_.events()) {
                if (e.message == "connection limit reached" && e.fields.at("peer") == peer)
                    return true;
            }
            return false;
        }));
        char byte;
        boost::system::error_code ec;
        late.read_some(asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, asio::error::eof);
    }
    // A freed slot serves the next phone.
    EXPECT_TRUE(eventually([&] { return connect_phone(phone_options()).has_value(); }, 10s));
}

// Stopping cuts every phone off, and what a phone sent that the session had not handed on yet,
// or sends later, never reaches the computer.
TEST_F(ServerTest, StoppingCutsEveryPhoneAndNothingMoreReachesTheComputer) {
    pair_phone();
    serve();
    auto phone = connect_phone(phone_options());
    ASSERT_TRUE(phone);
    const auto input = [&] {
        const ClientMessage moved = ClientMessage::Input{{proto::InputEvent::Move{1, 0}}};
        return runtime_.block_on(phone->session.writer.send(moved)).has_value();
    };
    ASSERT_TRUE(input());
    ASSERT_TRUE(eventually([&] { return !extras_platform_->log().empty(); }));
    // Some of these still wait in the session's queue when it stops.
    for (int i = 0; i < 8; ++i)
        input();

    server_->stop();
    const auto handed_on = extras_platform_->log().size();
    EXPECT_FALSE(connect_phone(phone_options()).has_value());
    // Once the session has reported its end, nothing of it can reach the computer any more.
    ASSERT_TRUE(events_->wait_for(2));
    EXPECT_EQ(events_->log().back(), "disconnected " + phone_identity_.spki);
    input();
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended(), std::vector<std::string>{"refused: agent stopped"});
    EXPECT_EQ(extras_platform_->log().size(), handed_on);
}

TEST(SanitizeName, KeepsAClean64CharacterName) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {std::string(100, 'a'), std::string(64, 'a')},
        {"\a  word  ", "word"},
        {" \t\x01 ", "iPhone"},
        {"", "iPhone"},
        {std::string(63, 'b') + std::string(10, ' ') + "cd", std::string(63, 'b')},
        {"An\x02na\xC2\x85", "Anna"},  // U+0085 is a control and white space
        {"Caf\xC3\xA9 \xE2\x80\x83", "Caf\xC3\xA9"},
        {std::string(70, '\x01') + "x", "x"},  // dropped characters do not count
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
}

TEST(Welcome, CapabilitiesFollowTheHubs) {
    runtime::Watch<std::optional<proto::SystemMetrics>> metrics(std::nullopt);
    Shared shared{"Mac",   "1.0",  {}, nullptr, nullptr, {metrics.subscribe(), {}, {}, {}},
                  nullptr, nullptr};
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& c : welcome(shared, 1).capabilities) {
            out.push_back(c.name + "@" + std::to_string(c.version));
        }
        return out;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"system.metrics@1"});
    shared.sources.hub = std::make_shared<claude::AgentHub>(std::nullopt);
    EXPECT_EQ(names(), (std::vector<std::string>{"system.metrics@1", "agent.sessions@1"}));
}

}  // namespace
}  // namespace vesk::agent::test

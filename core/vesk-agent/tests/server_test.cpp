#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/connection.hpp"
#include "tests/support.hpp"

namespace vesk::agent::test {
namespace {

using proto::AgentMessage;
using proto::ClientMessage;
using proto::ErrorCode;

using ServerTest = AgentFixture;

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
    const std::string token = trust_->open_pairing(120s);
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

TEST_F(ServerTest, AWrongTokenUsesUpTheWindow) {
    serve();
    const std::string token = trust_->open_pairing(120s);
    auto refused = connect_phone(phone_options(std::string(32, '0')));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the Mac refused: wrong pairing token");
    ASSERT_TRUE(events_->wait_for(1));
    EXPECT_EQ(events_->log(), std::vector<std::string>{"pairing_closed"});
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended()[0], "refused: pairing refused");

    // The window is gone, so the right token no longer gets the phone past the TLS handshake.
    auto again = connect_phone(phone_options(token));
    ASSERT_FALSE(again);
    ASSERT_TRUE(diag_.wait_for_ended(2));
    EXPECT_EQ(diag_.ended()[1].rfind("tls handshake failed: ", 0), 0u) << diag_.ended()[1];
    EXPECT_FALSE(trust_->is_paired(phone_identity_.spki));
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
        {"no token",
         false,
         {hello(), ClientMessage::HistoryRequest{"s"}},
         ErrorCode::bad_message,
         "expected pair",
         "refused: unpaired device sent no token",
         {"pairing_closed"}},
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
        EXPECT_FALSE(trust_->pairing_open());
        server_.reset();
    }
    EXPECT_EQ(hub_->phones(), 0u);
}

TEST_F(ServerTest, EachWaitHasItsLimit) {
    ServeLimits limits;
    limits.handshake_timeout = 200ms;
    limits.hello_timeout = 200ms;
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
}

TEST_F(ServerTest, AFullServerClosesNewConnectionsAtOnce) {
    ServeLimits limits;
    limits.max_connections = 2;
    serve(limits);
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> holding;
    for (int i = 0; i < 3; ++i) {
        holding.emplace_back(io);
        holding.back().connect({asio::ip::make_address("127.0.0.1"), port_});
    }
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : diag_.events()) {
            if (e.message == "connection limit reached")
                return true;
        }
        return false;
    }));
    // The third connection was closed before any TLS byte.
    char byte;
    boost::system::error_code ec;
    holding[2].read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);

    // A freed slot serves the next phone.
    holding[0].close();
    pair_phone();
    EXPECT_TRUE(eventually([&] { return connect_phone(phone_options()).has_value(); }, 10s));
}

TEST_F(ServerTest, StoppingEndsOnlyTheAcceptLoop) {
    pair_phone();
    serve();
    auto phone = connect_phone(phone_options());
    ASSERT_TRUE(phone);
    server_->stop();
    ASSERT_TRUE(eventually([&] { return !connect_phone(phone_options()).has_value(); }));
    // The session that was running goes on.
    metrics_.send(proto::SystemMetrics{5, {}, 1, 2});
    EXPECT_TRUE(next_of<AgentMessage::Metrics>(phone->session.reader));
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
    Shared shared{"Mac", "1.0", {}, nullptr, nullptr, {metrics.subscribe(), {}, {}, {}}, nullptr};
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

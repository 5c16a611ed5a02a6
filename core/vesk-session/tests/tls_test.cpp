/*
 * Runs handshakes between an agent and a phone in one process over loopback and checks who is
 * admitted, what each end learns and how a refusal reads. Most tests change the trust store or
 * swap a configuration, then call run_handshake, which drives both ends until they finish. The
 * agent's configuration shares the trust store and consults it at each handshake, so the order of
 * changes and handshakes matters. The last tests go around that path to call the verifiers
 * directly, stall a peer against a timer, and run many pairs on two threads.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>
#include <thread>
#include <vesk/session/tls.hpp>
#include <vesk/session/tls_stream.hpp>

#include "certificates.hpp"
#include "handshake.hpp"
#include "paired_or_pairing_clients.hpp"
#include "pinned_agent.hpp"

namespace vesk::session {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Compared in full, so a refusal for another reason does not pass for one of these two.
const std::string kUnknownDevice = "unknown device and pairing is closed";
const std::string kWrongAgent = "agent key does not match the paired key";

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a plain char can have, hence the cast to
    // unsigned char first.
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A plain Asio context with an identity loaded, for peers that are not built by this library.
TlsConfig plain_context(asio::ssl::context::method method, const Identity* identity) {
    auto context = std::make_shared<asio::ssl::context>(method);
    // This peer accepts whatever it is shown, so a refusal in a test comes from the library's end.
    context->set_verify_mode(asio::ssl::verify_none);
    // Without an identity the peer has no certificate to present.
    if (identity != nullptr) {
        context->use_certificate(asio::buffer(identity->cert_der), asio::ssl::context::asn1);
        context->use_private_key(asio::buffer(identity->key_pkcs8), asio::ssl::context::asn1);
    }
    return context;
}

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// store needs the clock, and the configurations need the identities and the store. GoogleTest
// builds a new fixture for each test, so pairings and windows do not carry over.
class Tls : public ::testing::Test {
  protected:
    Identity agent = generated();
    Identity phone = generated();
    ManualClock clock;
    // The store takes its time from `clock`, so a pairing window runs out when a test advances the
    // clock, not while real time passes.
    std::shared_ptr<AgentTrust> trust =
        std::make_shared<AgentTrust>(std::vector<PairedDevice>{}, clock.now());
    TlsConfig agent_config = must(server_config(agent, trust));
    TlsConfig phone_config = must(client_config(phone, agent.spki));
};

TEST_F(Tls, PairedPhoneAndAgentLearnEachOthersPins) {
    trust->add_paired({phone.spki, "phone"});
    const Handshake h = run_handshake(agent_config, phone_config);
    ASSERT_TRUE(h.agent.ok) << h.agent.failure;
    ASSERT_TRUE(h.phone.ok) << h.phone.failure;
    // The pins are compared crosswise: each end reports the key of the other.
    EXPECT_EQ(h.agent.peer, phone.spki);
    EXPECT_EQ(h.phone.peer, agent.spki);
    // The phone asks for the fixed name; nothing on the agent's side depends on it.
    EXPECT_EQ(server_name(), "agent.vesk.invalid");
    EXPECT_EQ(h.agent.requested_name, "agent.vesk.invalid");
}

TEST_F(Tls, AgentAdmitsAPairedPinOrAnyPhoneWhileTheWindowIsOpen) {
    // None means that no window was ever opened, Closed that one was opened and then shut by hand.
    // AtDeadline and Expired differ by one second of clock time.
    enum class Window { None, Open, AtDeadline, Expired, Closed };
    struct Case {
        const char* name;
        bool paired;
        Window window;
        bool admitted;
    };
    const Case cases[] = {
        {"paired, no window", true, Window::None, true},
        {"paired, window expired", true, Window::Expired, true},
        {"unpaired, no window", false, Window::None, false},
        {"unpaired, window open", false, Window::Open, true},
        {"unpaired, at the deadline", false, Window::AtDeadline, true},
        {"unpaired, window expired", false, Window::Expired, false},
        {"unpaired, window closed", false, Window::Closed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A clock and a store for each case keep one case's window or pairing out of the next.
        ManualClock case_clock;
        auto case_trust =
            std::make_shared<AgentTrust>(std::vector<PairedDevice>{}, case_clock.now());
        // Built before the trust store changes: the verifier reads it live.
        const TlsConfig config = must(server_config(agent, case_trust));
        if (c.paired) {
            case_trust->add_paired({phone.spki, "phone"});
        }
        // The window has to open before the clock moves, since its 120 seconds count from here.
        // Advancing by 120 lands exactly on the deadline, which still admits; 121 is past it.
        if (c.window != Window::None) {
            case_trust->open_pairing(120s);
        }
        if (c.window == Window::AtDeadline) {
            case_clock.advance(120s);
        } else if (c.window == Window::Expired) {
            case_clock.advance(121s);
        } else if (c.window == Window::Closed) {
            case_trust->close_pairing();
        }

        const Handshake h = run_handshake(config, phone_config);
        EXPECT_EQ(h.agent.ok, c.admitted) << h.agent.failure;
        // The phone counts as ok only after reading the agent's byte, so both ends must agree on
        // the verdict.
        EXPECT_EQ(h.phone.ok, c.admitted) << h.phone.failure;
        if (c.admitted) {
            EXPECT_EQ(h.agent.peer, phone.spki);
        } else {
            EXPECT_EQ(h.agent.failure, kUnknownDevice);
        }
    }
}

TEST_F(Tls, RevocationAndWindowChangesTakeEffectAtTheNextHandshake) {
    trust->add_paired({phone.spki, "phone"});
    const Handshake first = run_handshake(agent_config, phone_config);
    ASSERT_TRUE(first.phone.ok) << first.phone.failure;
    // A resumed session would skip the certificate and so the trust check below.
    EXPECT_FALSE(first.phone.resumable);

    // The result tells whether the pin was there to remove. From here on the same two
    // configurations are used again, so each change in the verdict comes from the store.
    ASSERT_TRUE(trust->remove_paired(phone.spki));
    EXPECT_EQ(run_handshake(agent_config, phone_config).agent.failure, kUnknownDevice);

    trust->open_pairing(120s);
    EXPECT_TRUE(run_handshake(agent_config, phone_config).agent.ok);
    trust->close_pairing();
    EXPECT_EQ(run_handshake(agent_config, phone_config).agent.failure, kUnknownDevice);
}

// Failed pairing attempts count by the address a phone connects from. An address refused for the
// rest of the window meets the handshake as if no window were open; other addresses still pass.
TEST_F(Tls, AnAddressRefusedForTheWindowIsRefusedInTheHandshake) {
    trust->open_pairing(120s);
    const Handshake before = run_handshake(agent_config, phone_config, "127.0.0.2");
    ASSERT_TRUE(before.agent.ok) << before.agent.failure;
    // This is the key under which failures are counted below, so it must be exactly what the agent
    // saw.
    EXPECT_EQ(before.agent.address, "127.0.0.2");

    // Spends the full allowance of wrong tokens for this one address, while the window itself
    // stays open.
    for (std::size_t i = 0; i < MAX_PAIRING_FAILURES_PER_ADDRESS; ++i) {
        (void)trust->consume_token(before.agent.address, "guess");
    }
    EXPECT_EQ(run_handshake(agent_config, phone_config, "127.0.0.2").agent.failure, kUnknownDevice);
    // The same phone with the same key passes from another address, so the refusal belongs to the
    // address and not to the device.
    const Handshake elsewhere = run_handshake(agent_config, phone_config, "127.0.0.3");
    EXPECT_TRUE(elsewhere.agent.ok) << elsewhere.agent.failure;
    EXPECT_EQ(elsewhere.agent.address, "127.0.0.3");

    // A paired phone is never refused for where it connects from.
    trust->add_paired({phone.spki, "phone"});
    EXPECT_TRUE(run_handshake(agent_config, phone_config, "127.0.0.2").agent.ok);
}

TEST_F(Tls, PhoneAcceptsOnlyThePinnedAgentKey) {
    // The agent would let this phone in, so each result below depends on the phone's check of the
    // pin alone.
    trust->open_pairing(120s);
    const Identity other = generated();
    struct Case {
        const char* name;
        std::string pin;
        bool accepted;
    };
    // Letter case does not matter, but the whole pin does: 65 or 63 digits are refused even though
    // the first 63 agree.
    const Case cases[] = {
        {"the agent's pin", agent.spki, true},
        {"the agent's pin in upper case", upper(agent.spki), true},
        {"another key's pin", other.spki, false},
        {"the pin with one more digit", agent.spki + "0", false},
        {"the pin less its last digit", agent.spki.substr(0, 63), false},
        {"no pin", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is built even for a pin that no key can have; the refusal comes in the
        // handshake.
        const Handshake h = run_handshake(agent_config, must(client_config(phone, c.pin)));
        EXPECT_EQ(h.phone.ok, c.accepted) << h.phone.failure;
        if (!c.accepted) {
            EXPECT_EQ(h.phone.failure, kWrongAgent);
            // The phone checks the agent's certificate before sending the last part of its
            // handshake, so the agent cannot complete its own.
            EXPECT_FALSE(h.agent.ok);
        }
    }
}

TEST_F(Tls, CertificateDatesAndNamesAreNotChecked) {
    // One certificate ended in 2001 and the other starts in the year 3000, and both carry
    // unrelated names. Ordinary certificate checking would reject either.
    const Identity expired_phone =
        dated_identity("20000101000000Z", "20010101000000Z", "someone else");
    const Identity future_agent =
        dated_identity("30000101000000Z", "30010101000000Z", "not the agent");
    // Here the paired device is handed over when the store is built, instead of through
    // add_paired.
    auto config_trust =
        std::make_shared<AgentTrust>(std::vector<PairedDevice>{{expired_phone.spki, "old phone"}});
    const Handshake h = run_handshake(must(server_config(future_agent, config_trust)),
                                      must(client_config(expired_phone, future_agent.spki)));
    EXPECT_TRUE(h.agent.ok) << h.agent.failure;
    EXPECT_TRUE(h.phone.ok) << h.phone.failure;
    EXPECT_EQ(h.agent.peer, expired_phone.spki);
}

TEST_F(Tls, AgentRefusesAPhoneWithoutCertificate) {
    // With the window open, a phone showing a certificate would be admitted, so its absence is
    // what causes the refusal.
    trust->open_pairing(120s);
    const Handshake h =
        run_handshake(agent_config, plain_context(asio::ssl::context::tlsv13_client, nullptr));
    EXPECT_FALSE(h.agent.ok);
    EXPECT_FALSE(h.agent.failure.empty());
    // In TLS 1.3 the phone may finish its handshake before the agent refuses it; the failure then
    // shows when it tries to read the agent's byte.
    EXPECT_FALSE(h.phone.ok);
}

TEST_F(Tls, NeitherSideSpeaksTls12) {
    // Pairing the phone rules out a refusal over trust. Both plain peers below also hold the right
    // identity, so the protocol version is the obstacle.
    trust->add_paired({phone.spki, "phone"});
    const Handshake to_agent =
        run_handshake(agent_config, plain_context(asio::ssl::context::tlsv12_client, &phone));
    EXPECT_FALSE(to_agent.agent.ok);
    EXPECT_FALSE(to_agent.phone.ok);

    const Handshake to_phone =
        run_handshake(plain_context(asio::ssl::context::tlsv12_server, &agent), phone_config);
    EXPECT_FALSE(to_phone.agent.ok);
    EXPECT_FALSE(to_phone.phone.ok);
}

TEST_F(Tls, BuildersRefuseAnIdentityWhoseKeyIsNotTheCertificates) {
    const Identity other = generated();
    // Each part is valid by itself; they just do not belong together.
    const Identity mismatched{agent.cert_der, other.key_pkcs8, agent.spki};
    const Identity unparsable{{1, 2, 3}, agent.key_pkcs8, agent.spki};
    for (const Identity* identity : {&mismatched, &unparsable}) {
        const auto server = server_config(*identity, trust);
        const auto client = client_config(*identity, agent.spki);
        ASSERT_FALSE(server);
        ASSERT_FALSE(client);
        // The builders report both faults as Tls errors, whereas Identity::from_parts tells a
        // mismatch and an unreadable certificate apart.
        EXPECT_EQ(server.error().kind(), SessionError::Kind::Tls);
        EXPECT_EQ(client.error().kind(), SessionError::Kind::Tls);
        EXPECT_EQ(server.error().message().rfind("tls: ", 0), 0u);
    }
}

// OpenSSL parses a peer's certificate before the verifiers see it, so a certificate they cannot
// read only reaches them as one that cannot be encoded; they refuse it as an invalid one.
TEST(TlsVerifiers, RefuseACertificateTheyCannotRead) {
    const Identity agent = generated();
    auto trust = std::make_shared<AgentTrust>();
    // The open window would admit any readable certificate, so the refusal below is about the
    // certificate itself.
    trust->open_pairing(120s);

    // Null stands for a certificate that cannot be encoded.
    const auto server_verdict =
        PairedOrPairingClients(trust).verify_client_cert(nullptr, "127.0.0.1");
    const auto client_verdict = PinnedAgent(agent.spki).verify_server_cert(nullptr);
    ASSERT_FALSE(server_verdict);
    ASSERT_FALSE(client_verdict);
    EXPECT_EQ(server_verdict.error().rfind("invalid certificate: ", 0), 0u);
    EXPECT_EQ(client_verdict.error().rfind("invalid certificate: ", 0), 0u);
    // The pin is put into lower case when the verifier is built, which is why an upper-case pin is
    // accepted in a handshake.
    EXPECT_EQ(PinnedAgent("ABCdef0").pin(), "abcdef0");
}

// A peer that opens a connection and then stalls must not hold the other side: the handshake
// gives way to the caller's timer like any other Asio operation.
TEST_F(Tls, HandshakeWithAStalledPeerGivesWayToATimer) {
    trust->open_pairing(120s);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Empty until a race has been decided, so a coroutine that never got that far fails the checks
    // at the end.
    std::optional<std::size_t> agent_winner;
    std::optional<std::size_t> phone_winner;

    // The agent against a client that sends the start of a record and then nothing.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            auto stream = server_stream(std::move(socket), agent_config);
            asio::steady_timer timer(io, 50ms);
            // The race yields a variant whose index names the winner: 0 for the handshake, 1 for
            // the timer. The loser is cancelled, and the race ends only after it has stopped.
            const auto winner = co_await (
                stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable) ||
                timer.async_wait(asio::use_awaitable));
            agent_winner = winner.index();
        },
        asio::detached);
    // Shared with the test so that the socket stays open after its coroutine returns. If it
    // closed, the agent would see the end of the connection instead of a stall.
    auto silent_client = std::make_shared<tcp::socket>(io);
    asio::co_spawn(
        io,
        [&, silent_client]() -> asio::awaitable<void> {
            co_await silent_client->async_connect(acceptor.local_endpoint(), asio::use_awaitable);
            const unsigned char partial[] = {0x16, 0x03, 0x01, 0x00, 0xc8, 0x01};
            co_await asio::async_write(*silent_client, asio::buffer(partial), asio::use_awaitable);
        },
        asio::detached);

    // The phone against a server that accepts and never answers.
    tcp::acceptor mute_server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Holds the accepted connection open without reading or writing, so the phone connects and
    // then waits for an answer that does not come.
    auto mute_socket = std::make_shared<tcp::socket>(io);
    mute_server.async_accept(*mute_socket, [](boost::system::error_code) {});
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            tcp::socket socket(io);
            co_await socket.async_connect(mute_server.local_endpoint(), asio::use_awaitable);
            auto stream = client_stream(std::move(socket), phone_config);
            asio::steady_timer timer(io, 50ms);
            const auto winner = co_await (
                stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable) ||
                timer.async_wait(asio::use_awaitable));
            phone_winner = winner.index();
        },
        asio::detached);

    // Returns once no work is left. A handshake that ignored its cancellation would keep this call
    // from returning.
    io.run();
    EXPECT_EQ(agent_winner, 1u);
    EXPECT_EQ(phone_winner, 1u);
}

// Handshakes on two threads while the app changes the trust store: a paired phone is always
// admitted, and an unpaired one either admitted (window open) or refused with the fixed text.
TEST_F(Tls, ConcurrentHandshakesWhileTrustChanges) {
    // Never paired, so whether it is admitted depends on the window at the moment it is judged.
    const Identity stranger = generated();
    trust->add_paired({phone.spki, "phone"});
    const TlsConfig stranger_config = must(client_config(stranger, agent.spki));

    asio::io_context io;
    // Keeps both threads inside run() before the first handshake has been queued; without it they
    // could return at once.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int i = 0; i < 2; ++i) {
        runners.emplace_back([&] { io.run(); });
    }

    std::mutex mutex;
    std::vector<std::pair<bool, Handshake>> results;  // (paired phone, outcome)
    constexpr int kConnections = 24;
    // Atomic because the loop below reads it without taking the mutex that guards `results`.
    std::atomic<int> finished{0};
    for (int i = 0; i < kConnections; ++i) {
        // Even numbers use the paired phone and odd ones the stranger, so the 24 connections split
        // into 12 and 12.
        const bool paired = i % 2 == 0;
        // A strand for each pair keeps the two ends of one connection from running at the same
        // moment, while different pairs still run in parallel on the two threads.
        asio::co_spawn(asio::make_strand(io),
                       handshake_pair(agent_config, paired ? phone_config : stranger_config),
                       [&, paired](std::exception_ptr e, Handshake h) {
                           std::lock_guard lock(mutex);
                           EXPECT_FALSE(e);
                           results.emplace_back(paired, std::move(h));
                           ++finished;
                       });
    }
    // Keeps opening and closing the window until the last handshake has reported, so the changes
    // overlap with the handshakes.
    for (int i = 0; finished < kConnections; ++i) {
        if (i % 2 == 0) {
            trust->open_pairing(120s);
        } else {
            trust->close_pairing();
        }
        // An entry of 64 digits, the length of a pin, comes and goes so that the list changes
        // under the verifier. The phone's own entry is never touched, which is why it must always
        // be admitted.
        trust->add_paired({std::string(64, 'f'), "churn"});
        trust->remove_paired(std::string(64, 'f'));
        std::this_thread::yield();
    }
    // Lets run() return when the remaining work is done. Joining the threads then makes it sound
    // to read `results` without the mutex.
    work.reset();
    for (auto& runner : runners) {
        runner.join();
    }

    ASSERT_EQ(results.size(), static_cast<std::size_t>(kConnections));
    for (const auto& [paired, h] : results) {
        if (paired) {
            EXPECT_TRUE(h.agent.ok) << h.agent.failure;
            EXPECT_EQ(h.agent.peer, phone.spki);
        } else if (!h.agent.ok) {
            EXPECT_EQ(h.agent.failure, kUnknownDevice);
        }
    }
}

}  // namespace
}  // namespace vesk::session

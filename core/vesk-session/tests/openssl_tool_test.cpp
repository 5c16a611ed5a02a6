// OpenSSL's own command-line client and server as independent TLS 1.3 peers: a stock
// implementation interoperates with both configurations, and only pins decide who is trusted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vesk/session/tls.hpp>

#include "certificates.hpp"
#include "child_process.hpp"
#include "handshake.hpp"

namespace vesk::session {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Compared in full, so a handshake that fails for some other reason does not pass as a refusal by
// pin.
const std::string kUnknownDevice = "unknown device and pairing is closed";
const std::string kWrongAgent = "agent key does not match the paired key";

// Gives each test its own temporary directory, through which certificates and keys pass to and
// from the tool, and helpers that set one of our two ends against a stock peer on loopback. The
// helpers report trouble with the tool as a test failure and still return, so a test runs on to
// its own checks.
class OpensslTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and `pattern` holds
        // the real directory name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-tls-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write(const std::string& name, const Bytes& bytes) const {
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path reaches a child process.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    // A missing file reads as no bytes. make_stock_certificate relies on this: spki_sha256 refuses
    // empty input, which exposes a run of the tool that wrote nothing.
    Bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // A self-signed certificate (DER) and key (PEM) made by the tool, with a name and dates of
    // its own choosing; returns the certificate's pin.
    std::string make_stock_certificate(const std::string& stem, const std::string& key_spec) {
        // -nodes leaves the key unencrypted. Otherwise the tool would ask for a passphrase, and
        // its standard input is /dev/null.
        std::vector<std::string> argv = {"openssl", "req", "-x509", "-nodes", "-newkey", key_spec};
        // "rsa:2048" carries its size in the key spec, while "ec" needs the curve as an option of
        // its own.
        if (key_spec == "ec") {
            argv.insert(argv.end(), {"-pkeyopt", "ec_paramgen_curve:prime256v1"});
        }
        argv.insert(argv.end(), {"-keyout", path(stem + ".key.pem"), "-out", path(stem + ".der"),
                                 "-outform", "DER", "-subj", "/CN=" + stem, "-days", "1"});
        ChildProcess tool(argv);
        // The certificate may be read only after this returns, because the tool writes it while
        // running.
        const std::string output = tool.finish();
        const auto pin = spki_sha256(read(stem + ".der"));
        // ChildProcess does not report an exit status, so success is judged by whether a
        // certificate with a readable key came out.
        if (!pin) {
            ADD_FAILURE() << "openssl req: " << output;
            return {};
        }
        return *pin;
    }

    // One agent handshake against `openssl s_client` presenting the given certificate and key.
    Outcome agent_against_s_client(const TlsConfig& config, const std::string& cert,
                                   const std::string& cert_form, const std::string& key,
                                   const std::string& key_form,
                                   std::vector<std::string> extra = {}) {
        asio::io_context io;
        // Port 0 lets the system pick a free port. The acceptor already listens when the client
        // starts, so a connection made before agent_end runs just waits in the queue.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        std::vector<std::string> argv = {
            "openssl",   "s_client",
            "-connect",  "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
            "-cert",     cert,
            "-certform", cert_form,
            "-key",      key,
            "-keyform",  key_form};
        // Extra options go last, such as the ones that fix the protocol version.
        argv.insert(argv.end(), extra.begin(), extra.end());
        ChildProcess client(argv);
        // Stays not ok with an empty failure text if the time runs out, so a client that never
        // connects looks like a failed handshake.
        Outcome outcome;
        asio::co_spawn(io, agent_end(acceptor, config),
                       [&](std::exception_ptr, Outcome o) { outcome = std::move(o); });
        // A guard against a tool that never connects, not a measurement.
        io.run_for(std::chrono::seconds(30));
        // Drains and reaps the client after the agent's end is done; its output is not needed, as
        // the agent's view is what gets judged.
        client.finish();
        return outcome;
    }

    // One phone handshake against `openssl s_server` with the given certificate.
    Outcome phone_against_s_server(const TlsConfig& config, const std::string& stem,
                                   std::vector<std::string> extra = {}) {
        // -www: the server answers on its own instead of relaying standard input, which is
        // empty here and would make it quit before any handshake.
        std::vector<std::string> argv = {"openssl",
                                         "s_server",
                                         "-www",
                                         "-accept",
                                         "127.0.0.1:0",
                                         "-naccept",
                                         "1",
                                         "-cert",
                                         path(stem + ".der"),
                                         "-certform",
                                         "DER",
                                         "-key",
                                         path(stem + ".key.pem")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ChildProcess server(argv);
        // Has to come before connecting: the line with ACCEPT shows that the server listens, and
        // it names the port the system chose for port 0.
        if (!server.read_until("ACCEPT")) {
            ADD_FAILURE() << "s_server did not start: " << server.output();
            return {};
        }
        const std::string& output = server.output();
        const auto line_end = output.find('\n', output.find("ACCEPT"));
        const auto colon = output.rfind(':', line_end);
        const auto port = static_cast<unsigned short>(std::stoi(output.substr(colon + 1)));

        asio::io_context io;
        Outcome outcome;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // An error while connecting leaves the coroutine as an exception, which
                // asio::detached drops; the outcome then stays not ok with no failure text.
                tcp::socket socket(io);
                co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                              asio::use_awaitable);
                auto stream = client_stream(std::move(socket), config);
                // No byte is read afterwards, unlike in phone_end. Here the phone does the
                // judging, and it has checked the server's certificate by the time its own
                // handshake completes.
                auto [error] =
                    co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
                if (error) {
                    outcome.failure = handshake_failure_text(stream, error);
                    co_return;
                }
                outcome.ok = true;
                outcome.peer = peer_spki(stream);
            },
            asio::detached);
        io.run_for(std::chrono::seconds(30));
        return outcome;
    }

    std::filesystem::path dir_;
};

TEST_F(OpensslTool, PinIsTheDigestOfTheKeyTheToolExtracts) {
    const Identity identity = generated();
    // An RSA key next to our P-256 one shows that the pin does not depend on the key's algorithm.
    const std::string stock_pin = make_stock_certificate("stock", "rsa:2048");
    struct Case {
        std::string file;
        std::string pin;
    };
    const Case cases[] = {{write("ours.der", identity.cert_der), identity.spki},
                          {path("stock.der"), stock_pin}};
    for (const Case& c : cases) {
        // The pipeline takes the public key out of the certificate, turns it into DER and hashes
        // that, with none of our code involved. -r prints the digest first, so the leading 64
        // characters are the pin.
        ChildProcess tool({"sh", "-c",
                           "openssl x509 -inform DER -in '" + c.file +
                               "' -pubkey -noout | openssl pkey -pubin -outform DER | "
                               "openssl dgst -sha256 -r"});
        EXPECT_EQ(tool.finish().substr(0, 64), c.pin);
    }
}

TEST_F(OpensslTool, AgentJudgesAStockClientByItsPinAlone) {
    const Identity agent = generated();
    const std::string pin = make_stock_certificate("stock-phone", "rsa:2048");
    auto trust = std::make_shared<AgentTrust>();
    // Built once for all three runs: what changes between them is the trust store or the client's
    // protocol version.
    const TlsConfig config = must(server_config(agent, trust));
    const auto run = [&](std::vector<std::string> extra = {}) {
        return agent_against_s_client(config, path("stock-phone.der"), "DER",
                                      path("stock-phone.key.pem"), "PEM", std::move(extra));
    };

    const Outcome unknown = run();
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.failure, kUnknownDevice);

    // Pairing the pin is the sole change since the refusal above. The RSA key and the tool's own
    // choice of name and dates stand in the way neither before nor after.
    trust->add_paired({pin, "stock"});
    const Outcome paired = run();
    EXPECT_TRUE(paired.ok) << paired.failure;
    EXPECT_EQ(paired.peer, pin);

    // The pin is still paired, so the protocol version is what makes this fail.
    EXPECT_FALSE(run({"-tls1_2"}).ok);
}

TEST_F(OpensslTool, AgentAdmitsOurPhoneIdentityFromAStockClientDuringTheWindow) {
    const Identity agent = generated();
    const Identity phone = generated();
    auto trust = std::make_shared<AgentTrust>();
    // The phone is never paired here; the open window is what lets it in.
    trust->open_pairing(120s);
    const Outcome outcome = agent_against_s_client(
        must(server_config(agent, trust)), write("phone.der", phone.cert_der), "DER",
        write("phone.key.der", phone.key_pkcs8), "DER", {"-tls1_3"});
    EXPECT_TRUE(outcome.ok) << outcome.failure;
    EXPECT_EQ(outcome.peer, phone.spki);
}

TEST_F(OpensslTool, PhoneJudgesAStockServerByItsPinAlone) {
    const Identity phone = generated();
    // The name says outright that this is not the agent, yet the first handshake below must
    // succeed, because the pin matches.
    const std::string pin = make_stock_certificate("not-the-agent", "ec");

    const Outcome pinned = phone_against_s_server(must(client_config(phone, pin)), "not-the-agent");
    EXPECT_TRUE(pinned.ok) << pinned.failure;
    EXPECT_EQ(pinned.peer, pin);

    // The same server, but the phone expects the pin of a freshly made identity.
    const Outcome other =
        phone_against_s_server(must(client_config(phone, generated().spki)), "not-the-agent");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.failure, kWrongAgent);

    // The pin is right again, so the refusal comes from the protocol version. The text is left
    // open, since it is not a verdict on trust.
    const Outcome old_protocol =
        phone_against_s_server(must(client_config(phone, pin)), "not-the-agent", {"-tls1_2"});
    EXPECT_FALSE(old_protocol.ok);
}

}  // namespace
}  // namespace vesk::session

// The whole core driven through its C interface alone, as the app and a phone app use it: an agent
// and a phone in one process, over pinned TLS on 127.0.0.1, with a home folder of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <boost/asio/ip/tcp.hpp>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/records.hpp>

#include "tests/app.hpp"
#include "tests/hook_post.hpp"

namespace vesk_ffi::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A text argument crosses as its bare UTF-8 bytes.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() : home_(fs::temp_directory_path() / ("vesk-e2e-" + std::to_string(::getpid()))) {
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        App::get().register_tables();
        App::get().clear();
    }
    ~EndToEnd() override {
        for (std::uint64_t handle : handles_) {
            CallStatus status{};
            vesk_ffi_fn_free_veskagent(handle, &status);
        }
        fs::remove_all(home_);
    }

    static IdentityRecord new_identity() {
        CallStatus status{};
        return lifted<IdentityRecord>(vesk_ffi_fn_func_generate_identity(&status));
    }

    std::uint64_t new_agent() {
        CallStatus status{};
        App& app = App::get();
        const std::uint64_t agent = vesk_ffi_fn_constructor_veskagent_new(
            lowered(new_identity()), to_core("Studio"), to_core("1.0"),
            lowered(std::vector<PairedDeviceRecord>{}), app.new_handle(), app.new_handle(),
            app.new_handle(), &status);
        EXPECT_EQ(status.code, 0);
        handles_.push_back(agent);
        return agent;
    }

    // Method calls consume the reference of their handle; the bindings clone before each call.
    static std::uint64_t use(std::uint64_t agent) {
        CallStatus status{};
        return vesk_ffi_fn_clone_veskagent(agent, &status);
    }

    static Outcome start(std::uint64_t agent, std::uint16_t port, std::uint16_t* bound) {
        CallStatus status{};
        *bound = vesk_ffi_fn_method_veskagent_start(use(agent), port, &status);
        return outcome(status);
    }

    fs::path hook_json() const { return home_ / ".local" / "state" / "brindlex" / "hook.json"; }

    std::vector<Call> calls(std::string_view method, Interface interface) const {
        std::vector<Call> out;
        for (const Call& c : App::get().calls(method)) {
            if (c.interface == interface)
                out.push_back(c);
        }
        return out;
    }

    bool wait_for(std::string_view method, Interface interface, std::size_t count = 1) const {
        return eventually([&] { return calls(method, interface).size() >= count; });
    }

    // A phone of its own identity, paired with `agent` through its pairing code and in session.
    struct Phone {
        std::uint64_t client = 0;
        std::uint64_t connection = 0;
    };
    Phone pair_and_connect(std::uint64_t agent, std::uint16_t port) {
        CallStatus status{};
        const auto qr = lifted<PairingQr>(vesk_ffi_fn_func_parse_pairing_qr(
            to_core(take_text(
                vesk_ffi_fn_method_veskagent_open_pairing(use(agent), to_core("studio"), &status))),
            &status));
        EXPECT_EQ(qr.port, port);
        Phone phone;
        phone.client = vesk_ffi_fn_constructor_veskclient_new(
            lowered(new_identity()), to_core("phone"), to_core("1"), &status);
        phone.connection = vesk_ffi_fn_method_veskclient_connect(
            vesk_ffi_fn_clone_veskclient(phone.client, &status), to_core(qr.spki),
            lowered(std::vector<std::string>{"127.0.0.1"}), qr.port,
            lowered(std::optional<std::string>(qr.token)), App::get().new_handle(), &status);
        EXPECT_TRUE(wait_for("device_connected", Interface::agent_listener));
        return phone;
    }

    static void release(const Phone& phone) {
        CallStatus status{};
        vesk_ffi_fn_free_clientconnection(phone.connection, &status);
        vesk_ffi_fn_free_veskclient(phone.client, &status);
    }

    fs::path home_;
    std::vector<std::uint64_t> handles_;
};

TEST_F(EndToEnd, PairsAPhoneAndCarriesAPermissionRequestBothWays) {
    const std::uint64_t agent = new_agent();
    std::uint16_t port = 0;
    ASSERT_EQ(start(agent, 0, &port).code, 0);
    ASSERT_NE(port, 0);

    // hook.json: the hook server's port and token, readable by the user alone.
    struct stat info {};
    ASSERT_EQ(::stat(hook_json().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const HookAddress hook = read_hook_address(hook_json());
    EXPECT_EQ(hook.token.size(), 32u);

    // The pairing code, read back the way a phone app reads the scanned text.
    CallStatus status{};
    const std::string code = take_text(
        vesk_ffi_fn_method_veskagent_open_pairing(use(agent), to_core("studio"), &status));
    ASSERT_EQ(status.code, 0);
    const auto qr = lifted<PairingQr>(vesk_ffi_fn_func_parse_pairing_qr(to_core(code), &status));
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(qr.port, port);
    EXPECT_EQ(qr.instance, "studio");

    const std::uint64_t client = vesk_ffi_fn_constructor_veskclient_new(
        lowered(new_identity()), to_core("Anna's phone"), to_core("2.0"), &status);
    ASSERT_EQ(status.code, 0);
    const std::uint64_t connection = vesk_ffi_fn_method_veskclient_connect(
        vesk_ffi_fn_clone_veskclient(client, &status), to_core(qr.spki),
        lowered(std::vector<std::string>{"127.0.0.1"}), qr.port,
        lowered(std::optional<std::string>(qr.token)), App::get().new_handle(), &status);
    ASSERT_EQ(status.code, 0);

    ASSERT_TRUE(wait_for("connected", Interface::client_listener));
    EXPECT_EQ(text_of(calls("connected", Interface::client_listener)[0].buffers[0]), "Studio");
    EXPECT_EQ(calls("connected", Interface::client_listener)[0].numbers[0], 1);  // newly paired
    ASSERT_TRUE(wait_for("device_connected", Interface::agent_listener));
    EXPECT_EQ(calls("pairing_closed", Interface::agent_listener).size(), 1u);
    const auto paired = decode<PairedDeviceRecord>(
        calls("device_paired", Interface::agent_listener)[0].buffers[0], ReadMode::lenient);
    EXPECT_EQ(paired.name, "Anna's phone");

    // A hook event makes the session appear on the phone.
    const std::string event =
        R"({"session_id":"s-1","hook_event_name":"SessionStart","cwd":"/home/anna/brindlex"})";
    EXPECT_EQ(post_hook(hook, "/v1/event", event).status, 204);
    ASSERT_TRUE(eventually([&] {
        for (const Call& c : calls("sessions", Interface::client_listener)) {
            if (!decode<std::vector<SessionRecord>>(c.buffers[0], ReadMode::lenient).empty()) {
                return true;
            }
        }
        return false;
    }));

    // A permission request waits for the phone, and the phone's allow is the hook's answer.
    const std::string request =
        R"({"session_id":"s-1","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
        R"("tool_input":{"command":"ls -la"}})";
    auto answered =
        std::async(std::launch::async, [&] { return post_hook(hook, "/v1/permission", request); });
    ASSERT_TRUE(wait_for("approval_requested", Interface::client_listener));
    const auto asked = decode<ApprovalRecord>(
        calls("approval_requested", Interface::client_listener)[0].buffers[0], ReadMode::lenient);
    EXPECT_EQ(asked.session_id, "s-1");
    EXPECT_EQ(asked.tool_name, "Bash");
    vesk_ffi_fn_method_clientconnection_decide(
        vesk_ffi_fn_clone_clientconnection(connection, &status), to_core(asked.id), 1, &status);
    const HookReply reply = answered.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                          R"("decision":{"behavior":"allow"}}})");
    ASSERT_TRUE(wait_for("approval_resolved", Interface::client_listener));

    // Revoking the phone cuts it off within about a second.
    const std::int8_t removed =
        vesk_ffi_fn_method_veskagent_revoke(use(agent), to_core(paired.spki), &status);
    EXPECT_EQ(removed, 1);
    ASSERT_TRUE(wait_for("disconnected", Interface::client_listener));
    const Call cut = calls("disconnected", Interface::client_listener)[0];
    EXPECT_EQ(text_of(cut.buffers[0]), "this iPhone is not paired with the Mac");
    EXPECT_EQ(cut.numbers[0], 1);
    ASSERT_TRUE(wait_for("device_disconnected", Interface::agent_listener));

    // Stopping deletes hook.json.
    vesk_ffi_fn_method_veskagent_stop(use(agent), &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(fs::exists(hook_json()));
    vesk_ffi_fn_free_clientconnection(connection, &status);
    vesk_ffi_fn_free_veskclient(client, &status);
}

// Nothing reads Claude Code's session files while no phone is connected; the phone that connects
// is first sent the sessions they show as it connects.
TEST_F(EndToEnd, APhoneIsFirstSentTheSessionsRunningWhenItConnects) {
    const std::uint64_t agent = new_agent();
    std::uint16_t port = 0;
    ASSERT_EQ(start(agent, 0, &port).code, 0);
    // Begun after the start, in a process that runs: this test's own.
    const fs::path sessions = home_ / ".claude" / "sessions";
    fs::create_directories(sessions);
    std::ofstream(sessions / "1.json")
        << R"({"pid":)" << ::getpid() << R"(,"sessionId":"s-file","cwd":"/home/anna/brindlex"})";

    const Phone phone = pair_and_connect(agent, port);
    const bool heard = wait_for("sessions", Interface::client_listener);
    release(phone);
    ASSERT_TRUE(heard);
    const auto first = decode<std::vector<SessionRecord>>(
        calls("sessions", Interface::client_listener)[0].buffers[0], ReadMode::lenient);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, "s-file");
}

// The core's threads run until the process ends, and the app quits by ending the process: exiting
// with a phone still connecting must not crash, leak or race on the way out.
TEST_F(EndToEnd, TheProcessExitsCleanlyWhileTheCoreIsBusy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::uint64_t agent = new_agent();
            std::uint16_t port = 0;
            if (start(agent, 0, &port).code != 0)
                std::exit(1);
            CallStatus status{};
            const auto qr = lifted<PairingQr>(vesk_ffi_fn_func_parse_pairing_qr(
                to_core(take_text(vesk_ffi_fn_method_veskagent_open_pairing(
                    use(agent), to_core("studio"), &status))),
                &status));
            const std::uint64_t client = vesk_ffi_fn_constructor_veskclient_new(
                lowered(new_identity()), to_core("phone"), to_core("1"), &status);
            const std::uint64_t connection = vesk_ffi_fn_method_veskclient_connect(
                client, to_core(qr.spki), lowered(std::vector<std::string>{"127.0.0.1"}), qr.port,
                lowered(std::optional<std::string>(qr.token)), App::get().new_handle(), &status);
            vesk_ffi_fn_free_clientconnection(connection, &status);
            vesk_ffi_fn_method_veskagent_stop(use(agent), &status);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether the app stops the agent or lets it go, the phones' road to the app is shut before that
// returns: whatever a phone still sends, or had sent and the core had not handed on yet, is
// dropped.
TEST_F(EndToEnd, NoPhoneReachesTheAppOnceTheAgentIsStoppedOrFreed) {
    enum class End { stop, free };
    for (const End end : {End::stop, End::free}) {
        SCOPED_TRACE(end == End::stop ? "stop" : "free");
        App::get().clear();
        const std::uint64_t agent = new_agent();
        std::uint16_t port = 0;
        ASSERT_EQ(start(agent, 0, &port).code, 0);
        const Phone phone = pair_and_connect(agent, port);

        std::atomic<bool> streaming{true};
        std::thread moving([&] {
            while (streaming.load()) {
                CallStatus status{};
                vesk_ffi_fn_method_clientconnection_send_input(
                    vesk_ffi_fn_clone_clientconnection(phone.connection, &status),
                    lowered(InputEventRecord{InputEventRecord::Move{1, 0}}), &status);
                std::this_thread::yield();
            }
        });
        EXPECT_TRUE(wait_for("input", Interface::extras_handler, 20));

        CallStatus status{};
        if (end == End::stop) {
            vesk_ffi_fn_method_veskagent_stop(use(agent), &status);
        } else {
            std::erase(handles_, agent);
            vesk_ffi_fn_free_veskagent(agent, &status);
        }
        const std::size_t delivered = calls("input", Interface::extras_handler).size();

        // The phone is cut off while it still sends, and the agent's end of its session is over:
        // anything that could still have reached the app would have reached it by now.
        EXPECT_TRUE(wait_for("disconnected", Interface::client_listener));
        EXPECT_TRUE(wait_for("device_disconnected", Interface::agent_listener));
        streaming = false;
        moving.join();
        EXPECT_EQ(calls("input", Interface::extras_handler).size(), delivered);
        release(phone);
    }
}

// The runtime is built on the first start and kept; everything else that a start makes, threads
// above all, is gone again when its stop returns.
TEST_F(EndToEnd, StartAndStopCyclesLeaveNoThreadBehind) {
    const auto thread_count = [] {
        const auto tasks = fs::directory_iterator("/proc/self/task");
        return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
    };
    const std::uint64_t agent = new_agent();
    const auto cycle = [&] {
        std::uint16_t port = 0;
        EXPECT_EQ(start(agent, 0, &port).code, 0);
        CallStatus status{};
        vesk_ffi_fn_method_veskagent_stop(use(agent), &status);
        EXPECT_EQ(status.code, 0);
    };
    cycle();
    const std::size_t after_first = thread_count();
    for (int i = 1; i < 200; ++i)
        cycle();
    EXPECT_LE(thread_count(), after_first);
}

TEST_F(EndToEnd, StartRefusesAndRecoversAsTheAppExpects) {
    const std::uint64_t agent = new_agent();
    CallStatus status{};
    vesk_ffi_fn_method_veskagent_open_pairing(use(agent), to_core("x"), &status);
    const Outcome not_running = outcome(status);
    ASSERT_EQ(not_running.code, 1);
    EXPECT_EQ(not_running.error, VeskError::invalid("agent is not running"));

    // A port already taken: the network error, then the system's choice works.
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::uint16_t port = 0;
    const Outcome busy = start(agent, taken.local_endpoint().port(), &port);
    ASSERT_EQ(busy.code, 1);
    ASSERT_TRUE(busy.error.has_value());
    EXPECT_EQ(busy.error->kind(), VeskError::Kind::Network);
    EXPECT_EQ(port, 0);
    ASSERT_EQ(start(agent, 0, &port).code, 0);
    std::uint16_t again = 0;
    ASSERT_EQ(start(agent, 1, &again).code, 0);
    EXPECT_EQ(again, port);  // a running agent keeps its port

    for (int i = 0; i < 2; ++i) {  // twice is harmless
        CallStatus stopped{};
        vesk_ffi_fn_method_veskagent_stop(use(agent), &stopped);
        EXPECT_EQ(stopped.code, 0);
    }
    ASSERT_EQ(start(agent, 0, &port).code, 0);  // and it starts again
}

TEST_F(EndToEnd, AFailedStartLeavesNothingRunning) {
    const std::uint64_t agent = new_agent();
    const fs::path not_a_folder = home_ / "file";
    std::ofstream(not_a_folder) << "x";

    struct Case {
        std::optional<std::string> home;
        VeskError::Kind kind;
    };
    const Case cases[] = {
        {std::nullopt, VeskError::Kind::Invalid},  // before the hook server
        {"", VeskError::Kind::Invalid},            // empty is as good as unset
        {not_a_folder, VeskError::Kind::Network},  // hook.json cannot be written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)"));
        // A port nothing uses (no address reuse, so not even a closing connection): the failed
        // start must give it back. A stopped agent gives its port back asynchronously, so each
        // case takes a fresh one.
        std::uint16_t port = 0;
        {
            asio::io_context io;
            asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0},
                                          /*reuse_addr=*/false);
            port = probe.local_endpoint().port();
        }
        if (c.home) {
            ::setenv("HOME", c.home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::uint16_t bound = 0;
        const Outcome failed = start(agent, port, &bound);
        ::setenv("HOME", home_.c_str(), 1);
        ASSERT_EQ(failed.code, 1);
        ASSERT_TRUE(failed.error.has_value());
        EXPECT_EQ(failed.error->kind(), c.kind) << failed.error->message();
        if (c.kind == VeskError::Kind::Invalid) {
            EXPECT_EQ(failed.error, VeskError::invalid("HOME is not set"));
        }
        // Nothing of it runs: not running, its port free again, and it starts anew.
        CallStatus status{};
        vesk_ffi_fn_method_veskagent_open_pairing(use(agent), to_core("x"), &status);
        EXPECT_EQ(outcome(status).code, 1);
        ASSERT_EQ(start(agent, port, &bound).code, 0);
        EXPECT_EQ(bound, port);
        EXPECT_TRUE(fs::exists(hook_json()));
        vesk_ffi_fn_method_veskagent_stop(use(agent), &status);
    }
}

}  // namespace
}  // namespace vesk_ffi::test

/*
 * Calls the free functions and the hook methods through the exported C entries, as a binding
 * would. Arguments are encoded into buffers with `lowered` or `to_core`, and results are decoded
 * with `lifted`, `take_text` or `outcome`. The hook tests depend on two things the whole process
 * shares, HOME and the current directory, so they change these for a while and put them back. Each
 * method call there is given a newly cloned reference, which leaves the fixture's own for
 * TearDown.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/records.hpp>

#include "app.hpp"

namespace vesk_ffi::test {
namespace {

// Sets or unsets HOME for one test and puts it back afterwards.
class Home {
  public:
    // A null value unsets HOME and "" sets it to an empty string, which are two different cases
    // for the tests. The old value is copied before the change, since setenv may invalidate the
    // pointer that getenv returned.
    explicit Home(const char* value) {
        if (const char* old = std::getenv("HOME")) {
            saved_ = old;
        }
        if (value == nullptr) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", value, 1);
        }
    }
    ~Home() {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

  private:
    // Empty when HOME was not set at all; the destructor then unsets it instead of leaving an
    // empty value behind.
    std::optional<std::string> saved_;
};

TEST(FreeFunctions, ServiceTypeAndProtocolVersion) {
    CallStatus status{};
    EXPECT_EQ(take_text(vesk_ffi_fn_func_bonjour_service_type(&status)), "_vesk._tcp");
    EXPECT_EQ(vesk_ffi_fn_func_protocol_version(&status), 1u);
    EXPECT_EQ(status.code, 0);
}

TEST(FreeFunctions, GeneratedIdentitiesAreNewEachTimeWithALowerCasePin) {
    CallStatus status{};
    const auto first = lifted<IdentityRecord>(vesk_ffi_fn_func_generate_identity(&status));
    const auto second = lifted<IdentityRecord>(vesk_ffi_fn_func_generate_identity(&status));
    ASSERT_EQ(status.code, 0);
    EXPECT_FALSE(first.cert_der.empty());
    EXPECT_FALSE(first.key_pkcs8.empty());
    // 64 lower-case hexadecimal digits, which spell 32 bytes.
    EXPECT_EQ(first.spki.size(), 64u);
    EXPECT_EQ(first.spki.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.spki, second.spki);
}

// Pastes its arguments into the JSON text without escaping. `hosts` is therefore raw JSON, as in
// "[]" for no hosts, and `spki` must not contain a quote. The defaults make a valid code, so a
// case changes just the field it is about.
std::string qr(const std::string& spki, const std::string& hosts = R"(["192.168.1.2"])",
               int port = 4000, int v = 1) {
    return R"({"v":)" + std::to_string(v) + R"(,"instance":"Mac","spki":")" + spki +
           R"(","hosts":)" + hosts + R"(,"port":)" + std::to_string(port) +
           R"(,"token":"0123456789abcdef0123456789abcdef"})";
}

TEST(FreeFunctions, PairingCodesAreCheckedAndTheirPinLowerCased) {
    const std::string pin(64, 'a');
    // 16 + 48 = 64 characters, so this pin differs from a well-formed one only in its case.
    const std::string upper = "ABCDEF0123456789" + std::string(48, 'F');
    // The rows below tell the two messages apart: text that is not JSON, or that has another
    // version, is not ours, while a code of version 1 with a bad pin or port is damaged.
    const std::string not_ours = "This is not a Brindlex pairing code.";
    const std::string damaged = "This pairing code is damaged.";
    struct Case {
        const char* name;
        std::string text;
        // No value means that the call must fail with `error`; with a value, `error` is not looked
        // at.
        std::optional<PairingQr> expected;
        std::string error;
    };
    const Case cases[] = {
        {"a plain code", qr(pin),
         PairingQr{"Mac", pin, {"192.168.1.2"}, 4000, "0123456789abcdef0123456789abcdef"}, ""},
        {"an upper-case pin", qr(upper),
         PairingQr{"Mac",
                   "abcdef0123456789" + std::string(48, 'f'),
                   {"192.168.1.2"},
                   4000,
                   "0123456789abcdef0123456789abcdef"},
         ""},
        {"no hosts", qr(pin, "[]"),
         PairingQr{"Mac", pin, {}, 4000, "0123456789abcdef0123456789abcdef"}, ""},
        {"a pin of 63", qr(std::string(63, 'a')), std::nullopt, damaged},
        {"a pin of 65", qr(std::string(65, 'a')), std::nullopt, damaged},
        {"a pin with g", qr(std::string(63, 'a') + "g"), std::nullopt, damaged},
        {"port 0", qr(pin, R"(["192.168.1.2"])", 0), std::nullopt, damaged},
        {"version 2", qr(pin, R"(["192.168.1.2"])", 4000, 2), std::nullopt, not_ours},
        {"not JSON", "hello", std::nullopt, not_ours},
        {"empty", "", std::nullopt, not_ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallStatus status{};
        const ForeignBuffer result = vesk_ffi_fn_func_parse_pairing_qr(to_core(c.text), &status);
        if (c.expected) {
            ASSERT_EQ(status.code, 0);
            EXPECT_EQ(lifted<PairingQr>(result), *c.expected);
            continue;
        }
        // A rejected code is a declared error, status 1, and not a fault, status 2.
        const Outcome out = outcome(status);
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.error, VeskError::invalid(c.error));
        EXPECT_EQ(result.data, nullptr);
    }
}

// Gives each test an agent of its own. `agent_` holds the reference that came from the constructor
// and is kept for TearDown to free.
class HookEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callback tables are registered before the agent is made, since the agent is given
        // three callback handles that are served through them.
        App::get().register_tables();
        CallStatus status{};
        const auto identity = lifted<IdentityRecord>(vesk_ffi_fn_func_generate_identity(&status));
        agent_ = vesk_ffi_fn_constructor_veskagent_new(
            lowered(identity), to_core("Mac"), to_core("1.0"),
            lowered(std::vector<PairedDeviceRecord>{}), App::get().new_handle(),
            App::get().new_handle(), App::get().new_handle(), &status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override {
        CallStatus status{};
        vesk_ffi_fn_free_veskagent(agent_, &status);
    }

    // A new reference for one method call, which consumes it. Passing `agent_` itself would use up
    // the fixture's reference, and TearDown would then free a handle that is already gone.
    std::uint64_t agent() {
        CallStatus status{};
        return vesk_ffi_fn_clone_veskagent(agent_, &status);
    }

    std::uint64_t agent_ = 0;
};

// An empty HOME is no home either: taken as "" it would put ".claude/settings.json" into
// whatever folder the app runs in.
TEST_F(HookEntries, WithoutHomeTheStateIsNotInstalledAndChangesFailWithStatusOne) {
    // mkdtemp replaces the six X's in place, so the string has to be writable and holds the real
    // folder name afterwards.
    std::string cwd = ::testing::TempDir() + "vesk-ffi-cwd-XXXXXX";
    ASSERT_NE(::mkdtemp(cwd.data()), nullptr);
    const std::filesystem::path before = std::filesystem::current_path();
    // Inside an empty folder, a settings path wrongly built without a home would show up as a new
    // ".claude" here, which the check at the end of the loop looks for.
    std::filesystem::current_path(cwd);
    // The cast gives both elements the same type; a bare nullptr beside "" would not form a list.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value == nullptr ? "unset" : "empty");
        // Destroyed at the end of each pass, so the second pass starts from the original HOME
        // again.
        const Home home(value);
        CallStatus status{};
        // Asking for the state does not need a home: the call succeeds and answers that nothing is
        // installed, whereas the two changes below report an error.
        EXPECT_EQ(lifted<ClaudeHooksState>(vesk_ffi_fn_method_veskagent_claude_hooks_state(
                      agent(), to_core("/Applications/Brindlex.app/hook"), &status)),
                  ClaudeHooksState::NotInstalled);
        ASSERT_EQ(status.code, 0);

        vesk_ffi_fn_method_veskagent_install_claude_hooks(agent(), to_core("/hook"), &status);
        Outcome out = outcome(status);
        EXPECT_EQ(out.code, 1);
        // The core displays the message alone.
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->message(), "HOME is not set");
        EXPECT_EQ(out.error->kind(), VeskError::Kind::Invalid);

        vesk_ffi_fn_method_veskagent_uninstall_claude_hooks(agent(), &status);
        out = outcome(status);
        EXPECT_EQ(out.error, VeskError::home_not_set());
        EXPECT_FALSE(std::filesystem::exists(".claude"));
    }
    // Leave the folder before it is removed, so that later tests do not run in a directory that no
    // longer exists.
    std::filesystem::current_path(before);
    std::filesystem::remove_all(cwd);
}

TEST_F(HookEntries, InstallThenStateThenUninstallInAHomeOfItsOwn) {
    const std::string dir = ::testing::TempDir() + "vesk-ffi-home-XXXXXX";
    std::string path = dir;
    ASSERT_NE(::mkdtemp(path.data()), nullptr);
    // A separator at the end must not double.
    const Home home((path + "/").c_str());
    const std::string hook = "/Applications/Brindlex.app/Contents/MacOS/brindlex-hook";
    // Asks afresh at every use, with its own status and its own reference, so that the same
    // question can be put before and after each change.
    const auto state = [&] {
        CallStatus status{};
        return lifted<ClaudeHooksState>(
            vesk_ffi_fn_method_veskagent_claude_hooks_state(agent(), to_core(hook), &status));
    };
    EXPECT_EQ(state(), ClaudeHooksState::NotInstalled);

    CallStatus status{};
    vesk_ffi_fn_method_veskagent_install_claude_hooks(agent(), to_core(hook), &status);
    ASSERT_EQ(outcome(status).code, 0);
    EXPECT_EQ(state(), ClaudeHooksState::Installed);
    // Looked up through `path`, which has no separator at its end, so it shows that the file went
    // into the home given above.
    EXPECT_TRUE(std::filesystem::exists(path + "/.claude/settings.json"));

    // Takes no hook path, unlike the install and state calls. Asking for the state of the same
    // hook afterwards shows that its entry is gone.
    vesk_ffi_fn_method_veskagent_uninstall_claude_hooks(agent(), &status);
    ASSERT_EQ(outcome(status).code, 0);
    EXPECT_EQ(state(), ClaudeHooksState::NotInstalled);
    std::filesystem::remove_all(path);
}

}  // namespace
}  // namespace vesk_ffi::test

// The secure store over the desktop's real Secret Service. scripts/test runs these inside a private
// D-Bus session with an unlocked gnome-keyring-daemon of its own and sets VESK_REQUIRE_KEYRING=1,
// which turns a missing service into a failure; elsewhere they skip when no service answers.
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <libsecret/secret.h>

#include <veskcore/keychain.hpp>
#include <veskcore/secret_service_keychain.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/uuid.hpp>

#include "keyring_fixture.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

using veskcore::Bytes;
using veskcore::KeychainQuery;
using veskcore::PairedDeviceRecord;
using veskcore::SecretServiceKeychain;
using veskcore::SecureStore;
using StoreError = veskcore::SecureStore::StoreError;
namespace KeychainCode = veskcore::KeychainCode;
using namespace std::string_literals;

namespace veskcore {
// GoogleTest finds this by argument-dependent lookup, so it must be in the namespace of the type
// it prints. Failed comparisons then show the error's text.
void PrintTo(const SecureStore::StoreError& error, std::ostream* out) {
    *out << error.message();
}
}  // namespace veskcore

namespace {

// The item format as users' keyrings hold it: changing the schema's name or attributes would
// lose every stored identity, so the tests look items up through this copy of it.
const SecretSchema kStoredSchema = {
    "brindlex.GenericPassword",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Only the exact value "1" counts; unset, empty or "true" leaves the keyring optional.
bool keyringRequired() {
    const char* value = std::getenv("VESK_REQUIRE_KEYRING");
    return value != nullptr && std::string_view(value) == "1";
}

// Tries the directories in order and skips empty entries: with "/usr/bin::/bin" it looks in
// /usr/bin, passes over the empty part and looks in /bin. An unset PATH gives false.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        // After the last entry there is no colon, and the empty rest ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

// An exit code of -1 means that the program did not start or did not exit normally; real exit
// codes are 0 to 255.
struct Finished {
    int exitCode = -1;
    std::string out;
};

// Runs a program found on PATH with its standard output captured. `changes` sets variables of
// the environment, or removes those given no value.
Finished runProgram(const std::vector<std::string>& argv,
                    const std::map<std::string, std::optional<std::string>>& changes = {}) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Compares the part before the equals sign, so "DISPLAY=:0" is looked up as "DISPLAY".
        // Changed names are dropped here and added back below only if they have a value, so that
        // no variable appears twice with two values.
        if (!changes.contains(std::string(text.substr(0, text.find('='))))) {
            env.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    // Both pointer arrays borrow from argv and env, so neither vector may change from here until
    // the spawn. Each array ends with a null pointer, as the spawn call requires.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output; after that both original
    // descriptors are closed, since the copy is all it needs.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end before reading, or the read loop would never see the end
    // of the output.
    close(fds[1]);
    Finished result;
    // posix_spawnp returns an error number instead of setting errno, and on failure there is no
    // child to wait for.
    if (spawned != 0) {
        close(fds[0]);
        ADD_FAILURE() << "could not start " << argv[0];
        return result;
    }
    char buffer[4096];
    // The output is drained before waiting: a child that fills the pipe blocks until someone
    // reads, and waiting first would leave both processes stuck.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A directory of its own, removed again with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veskcore-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern holds the real directory name
        // afterwards.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would remove the directory while the original still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string sub(const std::string& name) const {
        const auto dir = path_ / name;
        std::filesystem::create_directory(dir);
        // Sets the mode to 0700 whatever the umask was; a runtime directory must be accessible to
        // its owner only.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        return dir.string();
    }

  private:
    std::filesystem::path path_;
};

// Runs `script` under sh inside a D-Bus session of its own, with the probe as $0 and the service
// as $1, and keyring files and sockets in a fresh directory, so that the outer keyring is neither
// seen nor changed. No display is passed on, so that no unlock prompt can appear.
Finished runInPrivateSession(const std::string& script, const std::string& service) {
    // Must outlive the run: the directory is removed only after runProgram has returned its
    // result.
    const TempDir dir;
    // With -c, sh takes the first argument after the script as $0 and the next as $1. Dropping the
    // outer bus address keeps the session from being tied to the outer one.
    return runProgram({"dbus-run-session", "--", "sh", "-c", script, VESK_KEYRING_PROBE, service},
                      {{"XDG_DATA_HOME", dir.sub("data")},
                       {"XDG_RUNTIME_DIR", dir.sub("run")},
                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt}});
}

// Makes a result comparable with an expected StoreError in one step; a success becomes nullopt and
// so fails that comparison.
template <class Result>
std::optional<StoreError> errorOf(const Result& result) {
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

// A random name per call keeps repeated or parallel runs from meeting each other's items.
std::string uniqueService() {
    return "brindlex.test." + veskcore::Uuid::random().uuidString();
}

// The probe's report: what reading, loading the identity, writing and removing it gave.
std::string report(const std::string& data, const std::string& load, int generated,
                   const std::string& set, const std::string& remove) {
    return "data: " + data + "\nloadOrCreateIdentity: " + load +
           "\ngenerated: " + std::to_string(generated) + "\nset: " + set + "\nremove: " + remove +
           "\n";
}

// Builds the expected text the way the store does, so the tests check which status came back and
// not the wording of its message.
std::string textOf(veskcore::KeychainStatus status) {
    return StoreError::keychain(status).message();
}

void skipUnlessServiceTools() {
    if (onPath("dbus-run-session") && onPath("gnome-keyring-daemon")) {
        return;
    }
    if (keyringRequired()) {
        FAIL() << "dbus-run-session and gnome-keyring-daemon are needed (scripts/setup)";
    }
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
}

// GoogleTest makes a new fixture object for each test, so each one works under a service name of
// its own and starts without items.
class SecretServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The item need not exist: itemNotFound also proves that a service answers. Only
        // notAvailable leads to skipping; other errors let the test run and fail on them.
        const auto reachable = keychain->copy({service, "reachability"});
        if (reachable || reachable.error() != KeychainCode::notAvailable) {
            return;
        }
        if (keyringRequired()) {
            FAIL() << "no Secret Service answers on the session bus";
        }
        GTEST_SKIP() << "no Secret Service answers on the session bus: run inside a D-Bus "
                        "session with an unlocked keyring (scripts/test does)";
    }

    void TearDown() override {
        // No account is given, so the unlocked items of this service are removed whatever their
        // account. This also runs after a failed assertion, which keeps test items from piling up
        // in the keyring.
        secret_password_clear_sync(&kStoredSchema, nullptr, nullptr, "service", service.c_str(),
                                   nullptr);
    }

    // How many items of the service and account the Secret Service holds, locked or not.
    int countItems(const std::string& account) const {
        // Counting reads no secrets, so no session is opened for them.
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        GHashTable* attributes = secret_attributes_build(&kStoredSchema, "service", service.c_str(),
                                                         "account", account.c_str(), nullptr);
        // Without SECRET_SEARCH_ALL the search returns at most one item, and a duplicate would go
        // unnoticed. No unlocking is asked for, so locked items are counted as they are.
        GList* items = secret_service_search_sync(secrets, &kStoredSchema, attributes,
                                                  SECRET_SEARCH_ALL, nullptr, nullptr);
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attributes);
        g_object_unref(secrets);
        return count;
    }

    // The item's secret, looked up without our keychain layer.
    std::optional<Bytes> secretOf(const std::string& account) const {
        SecretValue* value = secret_password_lookup_binary_sync(
            &kStoredSchema, nullptr, nullptr, "service", service.c_str(), "account",
            account.c_str(), nullptr);
        if (value == nullptr) {
            return std::nullopt;
        }
        gsize length = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
        // The bytes belong to the value, so they are copied before the reference is given up.
        Bytes secret(bytes, bytes + length);
        secret_value_unref(value);
        return secret;
    }

    // Members are initialized in the order of declaration, and the store needs both the service
    // name and the keychain, so it must stay last.
    const std::string service = uniqueService();
    const std::shared_ptr<SecretServiceKeychain> keychain =
        std::make_shared<SecretServiceKeychain>();
    const SecureStore store{service, keychain};
};

}  // namespace

// Follows one item from missing to added, updated and removed. SecureStore depends on these codes:
// itemNotFound from update is what makes set go on to add, and from copy or remove it counts as no
// error.
TEST_F(SecretServiceTest, KeychainCallsGiveTheCodesTheStoreRelyOn) {
    const KeychainQuery query{service, "instance"};
    const Bytes first{1, 2, 3};
    const Bytes second{4, 5};

    const auto missing = keychain->copy(query);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), KeychainCode::itemNotFound);
    EXPECT_EQ(keychain->update(query, first), KeychainCode::itemNotFound);
    EXPECT_EQ(keychain->remove(query), KeychainCode::itemNotFound);
    EXPECT_EQ(countItems("instance"), 0);

    EXPECT_EQ(keychain->add(query, first), KeychainCode::success);
    // The service itself would replace a matching item; an add must not.
    EXPECT_EQ(keychain->add(query, second), KeychainCode::duplicateItem);
    // The refused add must have left the first bytes in place, not just returned the right code.
    EXPECT_EQ(keychain->copy(query).value(), first);
    EXPECT_EQ(keychain->update(query, second), KeychainCode::success);
    EXPECT_EQ(keychain->copy(query).value(), second);
    // Shows that update changed the item itself and did not create a second one beside it.
    EXPECT_EQ(countItems("instance"), 1);
    EXPECT_EQ(keychain->remove(query), KeychainCode::success);
    EXPECT_EQ(countItems("instance"), 0);
}

TEST_F(SecretServiceTest, BytesOfAnyKindRoundTripAndAMissingItemIsNone) {
    EXPECT_EQ(store.data("instance").value(), std::nullopt);
    EXPECT_TRUE(store.remove("instance").has_value());

    Bytes binary(20000);
    for (std::size_t i = 0; i < binary.size(); ++i) {
        // The cast keeps the low eight bits: 36 gives 252 and 37 gives 259, stored as 3. As 7 is
        // odd, every run of 256 bytes contains each byte value once, including zero.
        binary[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The first pass adds the item and the later ones update it, from long to short to empty. Zero
    // bytes show that lengths are kept rather than ended at a NUL.
    for (const Bytes& bytes : {binary, Bytes{0, 0xFF, 0, 0x80}, Bytes{}}) {
        ASSERT_TRUE(store.set(bytes, "instance").has_value());
        const auto read = store.data("instance");
        // For the empty block this is the essential check: an item without bytes must come back as
        // present, not as missing.
        ASSERT_TRUE(read.has_value() && read->has_value());
        EXPECT_TRUE(**read == bytes) << "a block of " << bytes.size() << " bytes";
    }

    ASSERT_TRUE(store.remove("instance").has_value());
    EXPECT_EQ(store.data("instance").value(), std::nullopt);
}

TEST_F(SecretServiceTest, WritingTwiceLeavesOneItemOfTheStoredFormatWithTheSecondBytes) {
    const std::string first = "brindlex-11111111";
    const std::string second = "brindlex-22222222";
    ASSERT_TRUE(store.set(Bytes(first.begin(), first.end()), "instance").has_value());
    ASSERT_TRUE(store.set(Bytes(second.begin(), second.end()), "instance").has_value());
    EXPECT_EQ(countItems("instance"), 1);
    // Read through the test's own copy of the schema, so a change of the stored format fails here
    // even if the keychain class still agrees with itself.
    EXPECT_EQ(secretOf("instance"), Bytes(second.begin(), second.end()));

    // Another service's item of the same key is another item.
    const SecureStore other(uniqueService(), keychain);
    EXPECT_EQ(other.data("instance").value(), std::nullopt);
}

TEST_F(SecretServiceTest, TextThatDBusCannotCarryIsAnInvalidParameter) {
    const StoreError invalid = StoreError::keychain(KeychainCode::invalidParameter);
    // Three ways to be invalid: an embedded NUL, a byte that never occurs in UTF-8, and a two-byte
    // sequence without its second byte. The s suffix keeps the whole first key; as a plain C
    // string it would end at "ident".
    for (const std::string& key : {"ident\0ity"s, "\xFF"s, "caf\xC3"s}) {
        SCOPED_TRACE(testing::PrintToString(key));
        EXPECT_EQ(errorOf(store.data(key)), invalid);
        // The update inside set already refuses the key, and since that is not itemNotFound, no
        // add is tried.
        EXPECT_EQ(errorOf(store.set(Bytes{1}, key)), invalid);
        EXPECT_EQ(errorOf(store.remove(key)), invalid);
    }
    // The service name goes through the same check as the key, so a bad one fails even with a good
    // key.
    const SecureStore badService("app\xFE", keychain);
    EXPECT_EQ(errorOf(badService.data("identity")), invalid);
}

// The writer and the reader are separate processes, so what the reader finds must have come from
// the Secret Service and not from memory they share.
TEST_F(SecretServiceTest, IdentityPairedPhonesAndInstancePersistAcrossProcesses) {
    const Finished writer = runProgram({VESK_KEYRING_PROBE, "write", service});
    ASSERT_EQ(writer.exitCode, 0);
    const Finished reader = runProgram({VESK_KEYRING_PROBE, "read", service});
    EXPECT_EQ(reader.exitCode, 0);

    int generated = 0;
    const auto identity = store.loadOrCreateIdentity([&] {
        ++generated;
        // An empty record, so that an identity made here by mistake could not pass for the stored
        // one.
        return veskcore::IdentityRecord{};
    });
    ASSERT_TRUE(identity.has_value());
    EXPECT_TRUE(*identity == keyring_fixture::identity());
    EXPECT_EQ(generated, 0);
    EXPECT_EQ(store.value<std::vector<PairedDeviceRecord>>("paired").value(),
              keyring_fixture::paired());
    const std::string_view instance = keyring_fixture::instance;
    EXPECT_EQ(store.data("instance").value(), Bytes(instance.begin(), instance.end()));
    EXPECT_EQ(countItems("identity"), 1);

    // A second writer finds the identity there and does not make another.
    EXPECT_NE(runProgram({VESK_KEYRING_PROBE, "write", service}).exitCode, 0);
}

TEST_F(SecretServiceTest, AnUnreadableIdentityIsNeverReplaced) {
    // Well-formed JSON with all three members present; only the content of certDer is wrong,
    // because a space is not a Base64 character. Decoding therefore fails on the field itself and
    // not on the shape of the record.
    const std::string garbage = R"({"certDer":"not base64","keyPkcs8":"","spki":""})";
    const Bytes stored(garbage.begin(), garbage.end());
    ASSERT_TRUE(store.set(stored, "identity").has_value());

    int generated = 0;
    const auto identity = store.loadOrCreateIdentity([&] {
        ++generated;
        return keyring_fixture::identity();
    });
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error().message(), "Stored item identity is unreadable");
    EXPECT_EQ(generated, 0);
    EXPECT_EQ(countItems("identity"), 1);
    // The count alone would not show an overwrite, so the bytes are compared as well.
    EXPECT_EQ(secretOf("identity"), stored);
}

TEST(SecretServiceSession, ALockedKeyringGivesItsErrorAndNoNewIdentity) {
    skipUnlessServiceTools();
    const std::string script =
        "pw=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n'); "
        "printf %s \"$pw\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
        "exec \"$0\" locked \"$1\"";
    const Finished locked = runInPrivateSession(script, uniqueService());
    // The probe exits with 0 even when the reported calls fail, so another code here means that
    // the setup failed, such as storing the identity or locking the collection.
    ASSERT_EQ(locked.exitCode, 0);
    const std::string error = textOf(KeychainCode::interactionNotAllowed);
    // The item is found but stays locked, so copy, update and remove all give
    // interactionNotAllowed. The count of 0 matters most: a locked identity must not lead to a new
    // one.
    EXPECT_EQ(locked.out, report(error, error, 0, error, error));
}

TEST(SecretServiceSession, AServiceWithoutAKeyringGivesNoDefaultKeychain) {
    skipUnlessServiceTools();
    // The bus starts a keyring daemon on demand, which has no collection to store into.
    const Finished bare = runInPrivateSession("exec \"$0\" report \"$1\"", uniqueService());
    ASSERT_EQ(bare.exitCode, 0);
    const std::string error = textOf(KeychainCode::noDefaultKeychain);
    // Reading and removing a missing item are both fine. Loading calls the generator once and then
    // fails to store the result; set fails the same way, when its update finds nothing and its add
    // has no collection.
    EXPECT_EQ(bare.out, report("ok", error, 1, error, "ok"));
}

TEST(SecretServiceSession, NoSessionBusMeansNoKeychainIsAvailable) {
    const TempDir dir;
    const Finished missing =
        runProgram({VESK_KEYRING_PROBE, "report", uniqueService()},
                   {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.sub("run") + "/bus"},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_EQ(missing.exitCode, 0);
    const std::string error = textOf(KeychainCode::notAvailable);
    // Unlike with an empty keyring, reading and removing fail too: without a connection nobody can
    // say that the item is missing, so the generator is not called.
    EXPECT_EQ(missing.out, report(error, error, 0, error, error));
}

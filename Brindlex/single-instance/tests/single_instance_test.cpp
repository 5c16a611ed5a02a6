// One app per user: a later start asks the first to show itself and steps aside; what a crashed
// run left behind does not stand in the way. The lock and socket live only in a folder of the
// user's alone, so that another local user can neither hold the claim nor answer in its place.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/single-instance/single_instance.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

// The claim in a folder that can hold it; a refusal fails the test.
std::unique_ptr<SingleInstance> claim(const fs::path& folder, std::string_view token = {}) {
    auto claimed = SingleInstance::claim(folder, token);
    if (!claimed) {
        ADD_FAILURE() << claimed.error();
        return nullptr;
    }
    return std::move(*claimed);
}

// Another user to own what a test plants, as an attacker would: only root can give files away.
std::optional<uid_t> otherUser() {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        return std::nullopt;
    }
    return nobody->pw_uid;
}

fs::path makeFolder(const fs::path& folder, mode_t mode) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);  // past the umask
    return folder;
}

// Works in `folder` for its lifetime, as a program started there would.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(saved_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path saved_;
};

fs::path socketIn(const fs::path& folder) {
    return folder / (std::string(bundleIdentifier) + ".socket");
}

// A call on the instance's socket, as any program of the user's could make; -1 when it cannot
// be made.
int connectTo(const fs::path& socket) {
    const int call = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(call, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(call);
        return -1;
    }
    return call;
}

// Sends `line` on the instance's socket and waits while the instance runs for its answer or for
// it to end the call. The answer, "" when it ended the call.
std::string sendRawLine(const fs::path& socket, std::string_view line) {
    const int call = connectTo(socket);
    std::string answer;
    if (call < 0 ||
        ::send(call, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "cannot call " << socket;
    } else {
        EXPECT_TRUE(testing::waitFor([&] {
            char chunk[64];
            const ssize_t got = ::recv(call, chunk, sizeof chunk, MSG_DONTWAIT);
            answer.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            return got == 0 || answer.ends_with('\n');
        }));
    }
    if (call >= 0) {
        ::close(call);
    }
    return answer;
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(SingleInstance, ALaterStartAsksTheFirstToShowItselfAndStepsAside) {
    const TemporaryFolder folder;
    const auto first = claim(folder.path());
    ASSERT_NE(first, nullptr);
    int activations = 0;
    first->onActivation([&](const std::string&) { ++activations; });

    EXPECT_EQ(claim(folder.path()), nullptr);
    EXPECT_EQ(claim(folder.path()), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return activations == 2; }));
}

// A running instance that keeps the tokens it was asked to show itself with.
class SingleInstanceTokens : public ::testing::Test {
  protected:
    void SetUp() override {
        first_ = claim(folder_.path());
        ASSERT_NE(first_, nullptr);
        first_->onActivation([this](std::string token) { received_.push_back(std::move(token)); });
    }

    TemporaryFolder folder_;
    std::unique_ptr<SingleInstance> first_;
    std::vector<std::string> received_;
};

// The token lets the running instance's panel come forward over the window the user is in; what
// cannot be a desktop's token is left out, and the app still shows itself.
TEST_F(SingleInstanceTokens, ALaterStartHandsItsTokenToTheFirst) {
    struct Case {
        const char* what;
        std::string sent;
        std::string received;
    };
    const Case cases[] = {
        {"a Wayland token", "gnome-shell/Brindlex/2345-1-host_TIME91302",
         "gnome-shell/Brindlex/2345-1-host_TIME91302"},
        {"an X11 startup id", "host;1702835123;456789;1234_TIME91302",
         "host;1702835123;456789;1234_TIME91302"},
        {"the longest", std::string(512, 't'), std::string(512, 't')},
        {"none", "", ""},
        {"with a space", "two words", ""},
        {"with a line's end", "token\nactivate", ""},
        {"with a control character", "tok\ten", ""},
        {"beyond ASCII", "jeton-\xc3\xa9", ""},
        {"too long", std::string(513, 't'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claim(folder_.path(), c.sent), nullptr) << c.what;
        EXPECT_TRUE(testing::waitFor(
            [&] { return received_.size() == static_cast<std::size_t>(&c - cases + 1); }));
        EXPECT_EQ(received_.back(), c.received) << c.what;
    }
}

// Any program of the user's can call on the socket: the instance takes from a call only what a
// later start of its own would send.
TEST_F(SingleInstanceTokens, TheFirstTakesOnlyATokenFromACall) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<std::string> token;  // none: the call is ended unanswered
    };
    const Case cases[] = {
        {"a token", "activate host;1702;456_TIME91302\n", "host;1702;456_TIME91302"},
        {"none", "activate\n", ""},
        {"after a line that asks nothing", "show\nactivate t\n", "t"},
        {"two spaces", "activate  two\n", ""},
        {"a control character", "activate tok\ten\n", ""},
        {"beyond ASCII", "activate jeton-\xc3\xa9\n", ""},
        {"a line longer than a token", "activate " + std::string(600, 't') + "\n", std::nullopt},
        {"an endless line", std::string(4096, 't'), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::size_t before = received_.size();
        const std::string answer = sendRawLine(socketIn(folder_.path()), c.line);
        EXPECT_EQ(answer, c.token ? "activated\n" : "") << c.what;
        // Handed on in the event loop's next turn.
        QCoreApplication::processEvents();
        ASSERT_EQ(received_.size(), before + (c.token ? 1 : 0)) << c.what;
        if (c.token) {
            EXPECT_EQ(received_.back(), *c.token) << c.what;
        }
    }
}

// What arrives within one turn of the event loop shows the app once: with the newest token that
// can be one, else with none.
TEST_F(SingleInstanceTokens, TheActivationsOfOneTurnShowTheAppOnceWithTheNewestToken) {
    struct Case {
        const char* what;
        std::string lines;
        std::string token;
    };
    const Case cases[] = {
        {"two tokens", "activate first\nactivate second\n", "second"},
        {"a token, then none", "activate first\nactivate\n", "first"},
        {"a token, then one that cannot be", "activate first\nactivate two words\n", "first"},
        {"none at all", "activate\nactivate two words\nactivate\n", ""},
        {"between lines that ask nothing", "show\nactivate first\nshow\n", "first"},
    };
    for (const auto& c : cases) {
        const std::size_t before = received_.size();
        EXPECT_TRUE(sendRawLine(socketIn(folder_.path()), c.lines).starts_with("activated\n"))
            << c.what;
        EXPECT_TRUE(testing::waitFor([&] { return received_.size() == before + 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(received_.size(), before + 1) << c.what;
        EXPECT_EQ(received_.back(), c.token) << c.what;
    }
}

// A program of the user's that floods the socket with activations keeps the app's event loop
// turning: the lines are read a part per turn, and each turn shows the app at most once.
TEST_F(SingleInstanceTokens, AFloodOfActivationsLeavesTheEventLoopTurning) {
    const int flood = connectTo(socketIn(folder_.path()));
    ASSERT_GE(flood, 0);
    // As many whole lines as the socket takes before the instance reads any, a few thousand
    // bytes of them per send, which goes whole or not at all.
    int sent = 0;
    for (bool room = true; room;) {
        std::string lines;
        int count = 0;
        while (lines.size() < 4000) {
            lines += "activate t" + std::to_string(sent + count++) + "\n";
        }
        room = ::send(flood, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(lines.size());
        sent += room ? count : 0;
    }
    ASSERT_GT(sent, 1000);
    const std::string last = "t" + std::to_string(sent - 1);

    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start(0);
    std::vector<int> turnOfActivation;
    first_->onActivation([&](std::string token) {
        turnOfActivation.push_back(turns);
        received_.push_back(std::move(token));
    });
    ASSERT_TRUE(testing::waitFor([&] { return !received_.empty() && received_.back() == last; }));
    ::close(flood);

    EXPECT_LT(received_.size(), static_cast<std::size_t>(sent / 100));
    // The loop turned while the flood was read, and no turn showed the app twice.
    EXPECT_GT(turnOfActivation.back(), turnOfActivation.front());
    EXPECT_TRUE(std::adjacent_find(turnOfActivation.begin(), turnOfActivation.end()) ==
                turnOfActivation.end());
}

// Calls that stay open cannot take every descriptor of the app: the oldest are ended, and a later
// start is still answered.
TEST_F(SingleInstanceTokens, CallsLeftOpenAreBoundedAndALaterStartIsStillAnswered) {
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(connectTo(socketIn(folder_.path())));
        ASSERT_GE(idle.back(), 0);
    }
    const auto ended = [&] {
        int count = 0;
        for (const int call : idle) {
            char byte;
            count += ::recv(call, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        }
        return count;
    };
    EXPECT_TRUE(testing::waitFor([&] { return ended() >= 200 - 64; }));
    EXPECT_EQ(claim(folder_.path(), "later"), nullptr);
    EXPECT_TRUE(
        testing::waitFor([&] { return !received_.empty() && received_.back() == "later"; }));
    for (const int call : idle) {
        ::close(call);
    }
}

TEST(SingleInstance, TheClaimEndsWithItsOwner) {
    const TemporaryFolder folder;
    auto first = claim(folder.path());
    ASSERT_NE(first, nullptr);
    first.reset();
    EXPECT_NE(claim(folder.path()), nullptr);
}

// The folder keeps others out already; the socket does as well, should the folder's mode change.
TEST(SingleInstance, TheSocketIsTheUsersAloneAndGoesWithTheClaim) {
    const TemporaryFolder folder;
    const fs::path socket = socketIn(folder.path());
    auto first = claim(folder.path());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_EQ(modeOf(socket), 0600);
    first.reset();
    EXPECT_FALSE(fs::exists(socket));
}

TEST(SingleInstance, ASocketLeftByACrashedRunIsReplaced) {
    const TemporaryFolder folder;
    // What a crash leaves: the socket file, bound once, with nobody listening.
    const int stale = testing::unansweredSocket(
        folder.path() / (std::string(bundleIdentifier) + ".socket"), false);
    ASSERT_GE(stale, 0);
    ::close(stale);

    const auto instance = claim(folder.path());
    ASSERT_NE(instance, nullptr);
    int activations = 0;
    instance->onActivation([&](const std::string&) { ++activations; });
    EXPECT_EQ(claim(folder.path()), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return activations == 1; }));
}

// An instance that holds the lock but does not answer, as one stuck in a hung mount's call or in
// its exit, is reported: stepping aside for it would leave the user with no app at all.
TEST(SingleInstance, AnInstanceThatDoesNotAnswerIsReportedRatherThanSteppedAsideFor) {
    struct Case {
        const char* what;
        bool listens;  // its socket queues connections that nobody takes
    };
    for (const Case& c : {Case{"nobody listens", false}, Case{"nobody takes the call", true}}) {
        const TemporaryFolder folder;
        const std::string lockPath =
            (folder.path() / (std::string(bundleIdentifier) + ".lock")).string();
        const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        const std::string socketPath =
            (folder.path() / (std::string(bundleIdentifier) + ".socket")).string();
        const int stuck = testing::unansweredSocket(socketPath, c.listens);
        ASSERT_GE(stuck, 0);
        const auto claimed = SingleInstance::claim(folder.path());
        ASSERT_FALSE(claimed) << c.what;
        EXPECT_EQ(claimed.error(), "Brindlex runs already but does not answer on " + socketPath)
            << c.what;
        ::close(stuck);
        ::close(held);
    }
}

// A user's environment as su, sudo or cron leave it: no runtime folder, a home, and a shared
// temporary folder (a private one here, standing in for /tmp) where others may have been first.
class SingleInstanceFolder : public ::testing::Test {
  protected:
    TemporaryFolder root_;
    fs::path shared_ = makeFolder(root_.path() / "tmp", 01777);
    fs::path home_ = makeFolder(root_.path() / "home", 0700);
    fs::path state_ = home_ / ".local" / "state" / bundleIdentifier;
    ScopedEnvironment tmp_{"TMPDIR", shared_.string()};
    ScopedEnvironment home_variable_{"HOME", home_.string()};
    ScopedEnvironment state_variable_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", std::nullopt};
};

// The folder Qt would pick for a user without a runtime folder, made first by another user, who
// also listens where a relative socket name would land and holds a lock in the working folder.
TEST_F(SingleInstanceFolder, ASquatterInTheSharedFoldersGetsNeitherTheClaimNorTheActivation) {
    const auto attacker = otherUser();
    if (!attacker) {
        GTEST_SKIP() << "needs root, to plant a folder that belongs to another user";
    }
    const fs::path squatted =
        makeFolder(shared_ / ("runtime-" + std::string(::getpwuid(::geteuid())->pw_name)), 0755);
    ASSERT_EQ(::chown(squatted.c_str(), *attacker, *attacker), 0);
    const fs::path socketName = std::string(bundleIdentifier) + ".socket";
    const int squatter[] = {testing::unansweredSocket(squatted / socketName, true),
                            testing::unansweredSocket(shared_ / socketName, true)};
    for (const int socket : squatter) {
        ASSERT_GE(socket, 0);
        ::fcntl(socket, F_SETFL, O_NONBLOCK);
    }
    const InFolder working(shared_);
    const int squattersLock = ::open((std::string(bundleIdentifier) + ".lock").c_str(),
                                     O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_EQ(::flock(squattersLock, LOCK_EX | LOCK_NB), 0);

    const auto folder = SingleInstance::defaultFolder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, state_);
    const auto first = claim(*folder);
    ASSERT_NE(first, nullptr);
    int activations = 0;
    first->onActivation([&](const std::string&) { ++activations; });
    EXPECT_EQ(claim(*SingleInstance::defaultFolder()), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return activations == 1; }));
    int squatterConnections = 0;
    for (const int socket : squatter) {
        for (int call; (call = ::accept(socket, nullptr, nullptr)) >= 0; ::close(call)) {
            ++squatterConnections;
        }
        ::close(socket);
    }
    EXPECT_EQ(squatterConnections, 0);

    ::close(squattersLock);
}

// Starts with a desktop session's runtime folder and without one (ssh, su, cron) meet in one
// place, whatever that runtime folder is.
TEST_F(SingleInstanceFolder, TheFolderIsTheOneInTheHomeWhateverTheRuntimeFolder) {
    struct Case {
        std::string what;
        std::function<std::optional<std::string>()> runtime;  // XDG_RUNTIME_DIR
        bool needsAnotherUser = false;
    };
    const fs::path runtime = root_.path() / "run";
    const auto folderWithMode = [&](mode_t mode) {
        return [&, mode]() -> std::optional<std::string> {
            fs::remove_all(runtime);
            return makeFolder(runtime, mode).string();
        };
    };
    const Case cases[] = {
        {"unset", [] { return std::nullopt; }},
        {"empty", [] { return ""; }},
        {"the user's alone", folderWithMode(0700)},
        {"open to everyone", folderWithMode(0777)},
        {"shared like /tmp", folderWithMode(01777)},
        {"open to the group", folderWithMode(0750)},
        {"a link to the user's own",
         [&]() -> std::optional<std::string> {
             const fs::path link = root_.path() / "run-link";
             fs::create_directory_symlink(makeFolder(root_.path() / "own", 0700), link);
             return link.string();
         }},
        {"a file",
         [&]() -> std::optional<std::string> {
             fs::remove_all(runtime);
             std::ofstream(runtime) << "not a folder";
             return runtime.string();
         }},
        {"another user's",
         [&]() -> std::optional<std::string> {
             folderWithMode(0700)();
             EXPECT_EQ(::chown(runtime.c_str(), *otherUser(), *otherUser()), 0);
             return runtime.string();
         },
         true},
    };
    for (const auto& c : cases) {
        if (c.needsAnotherUser && !otherUser()) {
            std::cout << "skipped \"" << c.what << "\": needs root to give a folder away\n";
            continue;
        }
        const ScopedEnvironment variable("XDG_RUNTIME_DIR", c.runtime());
        const auto folder = SingleInstance::defaultFolder();
        ASSERT_TRUE(folder) << c.what << ": " << folder.error();
        EXPECT_EQ(*folder, state_) << c.what;
    }
    // Made for the user alone, whatever the umask lets through.
    EXPECT_EQ(modeOf(state_), 0700);
}

TEST_F(SingleInstanceFolder, StartsWithAndWithoutARuntimeFolderMeetTheSameLock) {
    const fs::path runtime = makeFolder(root_.path() / "run", 0700);
    const auto claimWith = [&](std::optional<std::string> runtimeFolder) {
        const ScopedEnvironment variable("XDG_RUNTIME_DIR", std::move(runtimeFolder));
        const auto folder = SingleInstance::defaultFolder();
        EXPECT_TRUE(folder) << folder.error();
        return folder ? claim(*folder) : nullptr;
    };
    for (const bool firstHasOne : {true, false}) {
        SCOPED_TRACE(firstHasOne);
        const std::optional<std::string> with = runtime.string();
        const auto first = claimWith(firstHasOne ? with : std::nullopt);
        ASSERT_NE(first, nullptr);
        int activations = 0;
        first->onActivation([&](const std::string&) { ++activations; });
        EXPECT_EQ(claimWith(firstHasOne ? std::nullopt : with), nullptr);
        EXPECT_TRUE(testing::waitFor([&] { return activations == 1; }));
    }
    EXPECT_TRUE(fs::is_empty(runtime));
}

// A socket's path holds 107 bytes at most: in the state folder, a home of some 45 characters
// passes it.
TEST_F(SingleInstanceFolder, ALaterStartMeetsTheFirstWhateverTheLengthOfTheHome) {
    const fs::path home =
        makeFolder(root_.path() / std::string(120, 'h') / std::string(120, 'o'), 0700);
    const ScopedEnvironment longHome("HOME", home.string());
    const auto folder = SingleInstance::defaultFolder();
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_GT(folder->string().size(), sizeof(sockaddr_un::sun_path));
    const auto first = claim(*folder);
    ASSERT_NE(first, nullptr);
    int activations = 0;
    first->onActivation([&](const std::string&) { ++activations; });
    EXPECT_EQ(claim(*folder), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return activations == 1; }));
}

TEST_F(SingleInstanceFolder, AHomeFolderThatIsNotTheUsersAloneIsRefusedWithTheReason) {
    struct Case {
        std::string what;
        std::function<void()> prepare;
        std::string reason;
        bool needsAnotherUser = false;
    };
    const auto folderWithMode = [&](mode_t mode) {
        return [&, mode] { makeFolder(state_, mode); };
    };
    const Case cases[] = {
        {"open to others", folderWithMode(0755), "others have access to it (mode 0755)"},
        {"open to the group", folderWithMode(0770), "others have access to it (mode 0770)"},
        {"a link",
         [&] {
             fs::create_directories(state_.parent_path());
             fs::create_directory_symlink(makeFolder(root_.path() / "own", 0700), state_);
         },
         "it is a link"},
        {"a file",
         [&] {
             fs::create_directories(state_.parent_path());
             std::ofstream(state_) << "not a folder";
         },
         "it is not a folder"},
        {"another user's",
         [&] {
             folderWithMode(0700)();
             ASSERT_EQ(::chown(state_.c_str(), *otherUser(), *otherUser()), 0);
         },
         "it belongs to user ID " + std::to_string(otherUser().value_or(0)), true},
    };
    for (const auto& c : cases) {
        if (c.needsAnotherUser && !otherUser()) {
            std::cout << "skipped \"" << c.what << "\": needs root to give a folder away\n";
            continue;
        }
        fs::remove_all(home_ / ".local");
        c.prepare();
        const auto folder = SingleInstance::defaultFolder();
        ASSERT_FALSE(folder) << c.what;
        EXPECT_NE(folder.error().find(state_.string()), std::string::npos)
            << c.what << ": " << folder.error();
        EXPECT_NE(folder.error().find(c.reason), std::string::npos)
            << c.what << ": " << folder.error();
        // Handed the folder all the same, the claim refuses it for the same reason.
        const auto claimed = SingleInstance::claim(state_);
        ASSERT_FALSE(claimed) << c.what;
        EXPECT_EQ(claimed.error(), folder.error());
    }
}

TEST_F(SingleInstanceFolder, RelativePathsAreNeverUsed) {
    const fs::path working = makeFolder(root_.path() / "working", 0700);
    const InFolder in(working);
    // Folders of the user's alone, as the relative paths name them from the working folder.
    makeFolder("run", 0700);
    makeFolder("state", 0700);
    {
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", "run");
        const ScopedEnvironment state("XDG_STATE_HOME", "state");
        const auto folder = SingleInstance::defaultFolder();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, state_);
    }
    {
        const ScopedEnvironment home("HOME", "home");
        const auto folder = SingleInstance::defaultFolder();
        ASSERT_FALSE(folder);
        EXPECT_NE(folder.error().find("HOME is an absolute path"), std::string::npos)
            << folder.error();
    }
    {
        const ScopedEnvironment home("HOME", std::nullopt);
        EXPECT_FALSE(SingleInstance::defaultFolder());
    }
    const auto claimed = SingleInstance::claim("run");
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().find("it is not an absolute path"), std::string::npos)
        << claimed.error();

    EXPECT_TRUE(fs::is_empty(working / "run"));
    EXPECT_TRUE(fs::is_empty(working / "state"));
    EXPECT_FALSE(fs::exists(working / "home"));
}

}  // namespace
}  // namespace brindlex

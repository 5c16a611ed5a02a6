// Bonjour advertising on a real mDNS network: two computers made of network namespaces, each with
// its own system bus and avahi-daemon (tests/avahi-harness). This process registers through
// computer A; computer B browses and holds names. Needs root; skips without it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <brindlex/bonjour/bonjour_advertiser.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/runtime/subprocess.hpp>
#include <brindlex/runtime/text.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view type = "_vesk._tcp";

// One service as avahi-browse resolved it.
struct Found {
    std::string name;
    std::string port;
    std::string txt;
};

// avahi-browse writes names with \DDD decimal escapes ("\032" for a blank).
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs three characters after the backslash, the first a digit; otherwise the backslash
        // is copied as it stands. Only three are taken, so "taken\032\0352" reads as "taken #2":
        // 32 is the blank, 35 the "#", and the last 2 is plain text.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            // std::stoi reads base 10 by default, so the leading 0 does not make the number octal.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 3))));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty fields are kept, also the one after a last separator: "a;;" gives "a" and two empty
// fields. Callers count on this to find a field by its position.
std::vector<std::string> split(std::string_view line, char separator) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const auto end = line.find(separator, start);
        // At the last field end is npos, and the length, far too large, is cut by substr to what
        // is left.
        fields.emplace_back(line.substr(start, end - start));
        if (end == std::string_view::npos) {
            return fields;
        }
        start = end + 1;
    }
}

// Waits as the shared helper does, but up to 20 s by default: the registration's replies come
// from a real Avahi daemon.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    // The advertiser reads its replies through a notifier on this thread's event loop. A plain
    // sleep would never see "registered" in the log.
    return testing::serveMainQueueUntil(condition, limit);
}

class BonjourNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to make the network namespaces of a private Avahi";
        }
        for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse",
                                 "/usr/bin/avahi-publish", "/usr/bin/dbus-daemon"}) {
            if (!fs::exists(tool)) {
                GTEST_SKIP() << tool << " is missing (scripts/setup installs it)";
            }
        }
        ASSERT_TRUE(harness("up")) << "the Avahi harness did not start";
        // GoogleTest calls TearDown even when SetUp skipped or failed, so this tells it whether
        // there is a harness to take down.
        up_ = true;
        busA_ = readAddress("bus-a");
        busB_ = readAddress("bus-b");
        // The system bus is looked up once per process: every test has its process to itself.
        bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", busA_);
    }

    void TearDown() override {
        // The publisher is a client of a harness bus, so it is stopped before the harness is.
        if (publisher_) {
            publisher_->signal(SIGTERM);
        }
        publisher_.reset();
        if (up_) {
            harness("down");
        }
    }

    // The services of the type that computer B resolves now.
    std::vector<Found> browseFromB() const { return browse(busB_); }
    std::vector<Found> browseFromA() const { return browse(busA_); }

    // Takes the first match, as avahi-browse may list one service several times, once for each
    // interface and protocol.
    std::optional<Found> find(const std::vector<Found>& found, std::string_view name) const {
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const Found& f) { return f.name == name; });
        return it == found.end() ? std::nullopt : std::optional<Found>(*it);
    }

    // Holds the name on one computer's daemon for the rest of the test.
    void holdName(const std::string& bus, const std::string& name) {
        // Port 4242 is none of the ports the tests register, so the held service cannot pass for
        // the test's own. publisher_ holds one process: a second call would replace the first.
        publisher_ = Subprocess::spawn({"/usr/bin/avahi-publish",
                                        {"-s", name, std::string(type), "4242"},
                                        environmentWith({{"DBUS_SYSTEM_BUS_ADDRESS", bus}}),
                                        std::nullopt},
                                       Subprocess::Output::null);
        // A failure here leaves only this helper; the test itself goes on to its next step.
        ASSERT_TRUE(publisher_);
    }

    bool logged(const LogLine& line) const {
        const auto lines = log_.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    FakeLogSink log_;
    std::string busA_;
    std::string busB_;

  private:
    bool harness(const std::string& command) const {
        const auto result = runner_.run(
            {AVAHI_HARNESS, {command, folder_.path().string()}, std::nullopt, std::nullopt},
            {.exit = 30s, .read = 5s});
        return result.finished() && result.status.success();
    }

    std::string readAddress(const std::string& file) const {
        // A missing file gives an empty address.
        std::ifstream in(folder_.path() / file);
        std::string address;
        std::getline(in, address);
        return address;
    }

    std::vector<Found> browse(const std::string& bus) const {
        const auto result = runner_.run(
            {"/usr/bin/avahi-browse",
             {"--parsable", "--resolve", "--terminate", "--no-db-lookup", std::string(type)},
             environmentWith({{"DBUS_SYSTEM_BUS_ADDRESS", bus}}),
             std::nullopt},
            {.exit = 15s, .read = 2s});
        std::vector<Found> found;
        for (const auto& line : split(result.output, '\n')) {
            // =;interface;protocol;name;type;domain;host;address;port;txt
            const auto fields = split(line, ';');
            // Only "=" lines are resolved and carry a port and TXT data. An empty TXT still makes
            // a tenth field, since split keeps the empty text after the last ";".
            if (fields.size() >= 10 && fields[0] == "=") {
                found.push_back({unescaped(fields[3]), fields[8], fields[9]});
            }
        }
        return found;
    }

    testing::TemporaryFolder folder_;
    mutable SpawnProcessRunner runner_;
    bool up_ = false;
    std::optional<testing::ScopedEnvironment> bus_;
    std::optional<Subprocess> publisher_;
};

TEST_F(BonjourNetwork, AnnouncesTheServiceUntilDestroyed) {
    auto advertiser = BonjourAdvertiser::create("brindlex-announce", type, 52001);
    ASSERT_NE(advertiser, nullptr);
    EXPECT_TRUE(
        logged({LogLevel::info, "bonjour", "advertising brindlex-announce _vesk._tcp port 52001"}));
    ASSERT_TRUE(waitFor([&] {
        return logged({LogLevel::info, "bonjour", "registered brindlex-announce"});
    }));

    std::optional<Found> seen;
    // The assignment inside the condition keeps the result of the last browse for the checks
    // below.
    ASSERT_TRUE(
        waitFor([&] { return (seen = find(browseFromB(), "brindlex-announce")).has_value(); }));
    EXPECT_EQ(seen->port, "52001");
    EXPECT_EQ(seen->txt, "");  // no key-value pairs

    advertiser.reset();
    // The withdrawal has to travel to computer B, so its browse may still show the name for a
    // while.
    EXPECT_TRUE(waitFor([&] { return !find(browseFromB(), "brindlex-announce"); }));
}

TEST_F(BonjourNetwork, ANameTakenOnAnotherComputerIsRenamedAndOnlyLogged) {
    holdName(busB_, "brindlex-taken");
    // Computer A must know of the name before it registers the same one, or the conflict might not
    // show in time.
    ASSERT_TRUE(waitFor([&] { return find(browseFromA(), "brindlex-taken").has_value(); }));

    const auto advertiser = BonjourAdvertiser::create("brindlex-taken", type, 52002);
    // A conflict with another computer does not fail the call; the new name comes later, with the
    // reply.
    ASSERT_NE(advertiser, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return logged({LogLevel::info, "bonjour", "registered brindlex-taken #2"});
    }));
    std::optional<Found> renamed;
    ASSERT_TRUE(
        waitFor([&] { return (renamed = find(browseFromB(), "brindlex-taken #2")).has_value(); }));
    EXPECT_EQ(renamed->port, "52002");
}

TEST_F(BonjourNetwork, RefusesANameThatThisComputerHoldsOrThatIsNoLabel) {
    holdName(busA_, "brindlex-held");
    ASSERT_TRUE(waitFor([&] { return find(browseFromA(), "brindlex-held").has_value(); }));

    EXPECT_EQ(BonjourAdvertiser::create("brindlex-held", type, 52003), nullptr);
    // A DNS label holds at most 63 bytes, so 64 is the shortest name that is too long.
    EXPECT_EQ(BonjourAdvertiser::create(std::string(64, 'x'), type, 52003), nullptr);
    // Compares the whole log: one error for each refusal, in order, and no "advertising" line.
    EXPECT_EQ(
        log_.lines(),
        (std::vector<LogLine>{{LogLevel::error, "bonjour", "DNSServiceRegister returned -65548"},
                              {LogLevel::error, "bonjour", "DNSServiceRegister returned -65540"}}));
}

}  // namespace
}  // namespace brindlex

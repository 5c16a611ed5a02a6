/*
 * Exercises AgentTrust, which keeps two separate things: one pairing window with its current
 * token, and a list of paired devices keyed by pin. open_pairing hands out a token, and
 * consume_token or count_failed_attempt then spends the window or counts a failure against both
 * the calling address and the window as a whole. The window tests share a fixture whose clock is
 * moved by hand, so deadlines are reached without sleeping. The device tests build their own
 * AgentTrust and cover duplicates, exact pin matching, ordering and removal watches. The last
 * tests run both halves from several threads and check the results after joining.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <vesk/session/trust.hpp>

#include "certificates.hpp"

namespace vesk::session {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

constexpr auto kTtl = 120s;

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

const std::string kPhone = "192.168.1.20";
// The second value tells whether this very attempt closed the window. Success and expiry both
// close it; an ordinary wrong token does not, and with no window there is nothing to close.
const PairingAttempt kPaired{{}, true};
const PairingAttempt kWrong{vesk::unexpected(PairingError::wrong_token()), false};
const PairingAttempt kNoWindow{vesk::unexpected(PairingError::no_window()), false};
const PairingAttempt kExpired{vesk::unexpected(PairingError::token_expired()), true};

class TrustWindow : public ::testing::Test {
  protected:
    // Takes the token first, the reverse of consume_token, so that the address can default to
    // kPhone. Failures from calls without an address therefore all count against that one phone.
    PairingAttempt check(const std::string& token, const std::string& address = kPhone) {
        return trust.consume_token(address, token);
    }

    // Must be declared before trust: members are initialised in declaration order, and trust's
    // initialiser uses the clock.
    ManualClock clock;
    AgentTrust trust{{}, clock.now()};
};

TEST_F(TrustWindow, TokenIsThirtyTwoLowerCaseHexAndNewEachTime) {
    const std::string first = trust.open_pairing(kTtl);
    const std::string second = trust.open_pairing(kTtl);
    for (const auto& token : {first, second}) {
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    EXPECT_NE(first, second);
}

// A second use answers no_window, not wrong_token: success discards the token together with its
// window.
TEST_F(TrustWindow, RightTokenSucceedsOnceThenTheWindowIsGone) {
    const std::string token = trust.open_pairing(kTtl);
    EXPECT_TRUE(trust.pairing_open());
    EXPECT_EQ(check(token), kPaired);
    EXPECT_FALSE(trust.pairing_open());
    EXPECT_FALSE(trust.pairing_open(kPhone));
    EXPECT_EQ(check(token), kNoWindow);
}

// A host that guesses once must not close the window on the phone that holds the token.
TEST_F(TrustWindow, AWrongTokenLeavesTheWindowOpenForTheRightOne) {
    struct Case {
        const char* name;
        std::string (*wrong)(const std::string& token);
    };
    const Case cases[] = {
        {"upper case", [](const std::string& t) { return upper(t); }},
        {"one digit off",
         [](const std::string& t) {
             // Changes the last digit to a different one that is still valid hex, so length and
             // alphabet stay right: a token ending in 7 ends in 0 instead, one ending in 0 ends in
             // 1.
             std::string w = t;
             w.back() = w.back() == '0' ? '1' : '0';
             return w;
         }},
        {"a prefix", [](const std::string& t) { return t.substr(0, 31); }},
        {"longer", [](const std::string& t) { return t + "0"; }},
        {"empty", [](const std::string&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case also clears kPhone's failure count. Without that, five
        // wrong tokens in one window would pass the limit of three and later cases would see
        // no_window.
        const std::string token = trust.open_pairing(kTtl);
        EXPECT_EQ(check(c.wrong(token)), kWrong);
        EXPECT_TRUE(trust.pairing_open());
        EXPECT_TRUE(trust.pairing_open(kPhone));
        EXPECT_EQ(check(token), kPaired);
    }
}

TEST_F(TrustWindow, DeadlineItselfStillCountsAsOpen) {
    const std::string token = trust.open_pairing(kTtl);
    // The deadline is inclusive: at exactly 120 s the token still pairs, and the next test shows
    // that one nanosecond more is too late.
    clock.advance(kTtl);
    EXPECT_TRUE(trust.pairing_open());
    EXPECT_TRUE(trust.pairing_open(kPhone));
    EXPECT_EQ(check(token), kPaired);
}

TEST_F(TrustWindow, AfterTheDeadlineAnyTokenIsExpiredAndEndsTheWindow) {
    // Both rounds expect the same answer, so expiry has to be decided before the token is
    // compared.
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right token" : "wrong token");
        const std::string token = trust.open_pairing(kTtl);
        clock.advance(kTtl + 1ns);
        EXPECT_FALSE(trust.pairing_open());
        EXPECT_FALSE(trust.pairing_open(kPhone));
        // Counting against an expired window returns false and must leave the window in place,
        // because the check that follows still has to report token_expired and be the one that
        // closes it.
        EXPECT_FALSE(trust.count_failed_attempt(kPhone));
        EXPECT_EQ(check(right ? token : upper(token)), kExpired);
        EXPECT_EQ(check(token), kNoWindow);
    }
}

TEST_F(TrustWindow, ReopeningInvalidatesTheOldToken) {
    const std::string replaced = trust.open_pairing(kTtl);
    trust.open_pairing(kTtl);
    // wrong_token, not no_window: the replaced token fails against the newer window, which stays
    // open.
    EXPECT_EQ(check(replaced), kWrong);

    trust.open_pairing(kTtl);
    const std::string latest = trust.open_pairing(kTtl);
    EXPECT_EQ(check(latest), kPaired);
}

TEST_F(TrustWindow, ReopeningRenewsAnExpiredWindow) {
    trust.open_pairing(1s);
    clock.advance(2s);
    // Asserted, since the rest would prove nothing about renewal if the first window were still
    // open. It is left expired but unconsumed, so open_pairing itself has to replace it.
    ASSERT_FALSE(trust.pairing_open());
    const std::string token = trust.open_pairing(kTtl);
    EXPECT_TRUE(trust.pairing_open());
    EXPECT_EQ(check(token), kPaired);
}

TEST_F(TrustWindow, CloseEndsTheWindowAndIsHarmlessWithoutOne) {
    trust.close_pairing();
    const std::string token = trust.open_pairing(kTtl);
    trust.close_pairing();
    EXPECT_FALSE(trust.pairing_open());
    EXPECT_FALSE(trust.count_failed_attempt(kPhone));
    EXPECT_EQ(check(token), kNoWindow);
}

// Wrong tokens and attempts without one count alike.
TEST_F(TrustWindow, ThreeFailuresRefuseOneAddressForTheRestOfTheWindow) {
    const std::string guesser = "192.168.1.66";
    const std::string token = trust.open_pairing(kTtl);
    // First of three failures. The second has no token, and the third still answers wrong_token:
    // the refusal starts with the attempt after the one that reaches the limit.
    EXPECT_EQ(check("0", guesser), kWrong);
    EXPECT_FALSE(trust.count_failed_attempt(guesser));
    EXPECT_TRUE(trust.pairing_open(guesser));
    EXPECT_EQ(check("1", guesser), kWrong);

    // As if no window were open for it, even with the right token; nothing more counts.
    EXPECT_FALSE(trust.pairing_open(guesser));
    // Refusing the right token here must not use it up, as the phone pairs with the same token
    // further down.
    EXPECT_EQ(check(token, guesser), kNoWindow);
    EXPECT_FALSE(trust.count_failed_attempt(guesser));

    // The window stays open for everyone else, a phone that mistyped twice included.
    EXPECT_TRUE(trust.pairing_open());
    EXPECT_EQ(check("2"), kWrong);
    EXPECT_FALSE(trust.count_failed_attempt(kPhone));
    EXPECT_TRUE(trust.pairing_open(kPhone));
    EXPECT_EQ(check(token), kPaired);

    // A new window starts every address afresh.
    const std::string next = trust.open_pairing(kTtl);
    EXPECT_TRUE(trust.pairing_open(guesser));
    EXPECT_EQ(check(next, guesser), kPaired);
}

TEST_F(TrustWindow, TwentyFailuresInAllCloseTheWindow) {
    for (const bool last_with_token : {true, false}) {
        SCOPED_TRACE(last_with_token ? "last failure a wrong token" : "last failure no token");
        const std::string token = trust.open_pairing(kTtl);
        for (std::size_t i = 0; i + 1 < MAX_PAIRING_FAILURES; ++i) {
            const std::string address =
                "10.0.0." + std::to_string(i / MAX_PAIRING_FAILURES_PER_ADDRESS);
            if (i % 2 == 0) {
                EXPECT_EQ(check("wrong", address), kWrong);
            } else {
                EXPECT_FALSE(trust.count_failed_attempt(address));
            }
        }
        // A refused address's attempts do not bring the end nearer.
        EXPECT_EQ(check("wrong", "10.0.0.0"), kNoWindow);
        EXPECT_FALSE(trust.count_failed_attempt("10.0.0.0"));
        ASSERT_TRUE(trust.pairing_open());

        if (last_with_token) {
            // kWrong does not fit here: the token is still reported as wrong, but this failure is
            // the one that closes the window, so the flag is true.
            EXPECT_EQ(check("wrong"),
                      (PairingAttempt{vesk::unexpected(PairingError::wrong_token()), true}));
        } else {
            EXPECT_TRUE(trust.count_failed_attempt(kPhone));
        }
        EXPECT_FALSE(trust.pairing_open());
        // An address with no failures of its own, so no_window can come only from the closed
        // window and not from a refusal of the address.
        EXPECT_EQ(check(token, "10.0.0.99"), kNoWindow);
    }
}

// The texts are compared in full, so rewording a message means changing it here too.
TEST(PairingError, DisplayTexts) {
    EXPECT_EQ(PairingError::no_window().message(), "no pairing window is open");
    EXPECT_EQ(PairingError::token_expired().message(), "pairing token expired");
    EXPECT_EQ(PairingError::wrong_token().message(), "wrong pairing token");
}

const std::string kPinA(64, 'a');
const std::string kPinB(64, 'b');
const std::string kPinC(64, 'c');

TEST(TrustDevices, StartsFromTheStoredListWithLaterDuplicatesWinning) {
    AgentTrust trust({{kPinA, "old"}, {kPinB, "Bea"}, {kPinA, "new"}});
    // The duplicate pin leaves one entry, named "new". "Bea" comes first because the list is
    // ordered by name and 'B' sorts before 'n', not because of its place in the input.
    EXPECT_EQ(trust.paired_devices(), (std::vector<PairedDevice>{{kPinB, "Bea"}, {kPinA, "new"}}));
    EXPECT_FALSE(trust.pairing_open());
}

TEST(TrustDevices, AddingAPairedPinAgainKeepsOneDeviceWithTheLaterName) {
    AgentTrust trust;
    trust.add_paired({kPinA, "first"});
    trust.add_paired({kPinA, "second"});
    EXPECT_EQ(trust.paired_devices(), (std::vector<PairedDevice>{{kPinA, "second"}}));
}

TEST(TrustDevices, PinsMatchExactly) {
    AgentTrust trust({{kPinA, "phone"}});
    EXPECT_TRUE(trust.is_paired(kPinA));
    EXPECT_FALSE(trust.is_paired(upper(kPinA)));
    EXPECT_FALSE(trust.is_paired(kPinA.substr(0, 63)));
    EXPECT_FALSE(trust.is_paired(kPinA + "a"));
    EXPECT_FALSE(trust.is_paired(""));
    // A near miss must neither remove the device nor report success; the next check confirms that
    // the real pin is still there.
    EXPECT_FALSE(trust.remove_paired(upper(kPinA)));
    EXPECT_TRUE(trust.is_paired(kPinA));
}

TEST(TrustDevices, RemoveReportsWhetherTheDeviceWasThere) {
    AgentTrust trust({{kPinA, "a"}, {kPinB, "b"}});
    EXPECT_FALSE(trust.remove_paired(kPinC));
    EXPECT_TRUE(trust.remove_paired(kPinA));
    EXPECT_FALSE(trust.is_paired(kPinA));
    EXPECT_TRUE(trust.is_paired(kPinB));
    EXPECT_FALSE(trust.remove_paired(kPinA));
}

TEST(TrustDevices, RemovalCallsTheWatchesOfExactlyThatPinWhileTheyLive) {
    AgentTrust trust({{kPinA, "a"}, {kPinB, "b"}});
    std::vector<std::string> calls;
    // Held in an optional so that the test can end this watch early with reset(). A watch lasts as
    // long as its handle, so the handles need names; a discarded one would end at once.
    std::optional<AgentTrust::RemovalWatch> first =
        trust.watch_removal(kPinA, [&] { calls.push_back("first A"); });
    const auto second = trust.watch_removal(kPinA, [&] {
        // By the time a watch hears of it, the phone is no longer paired.
        calls.push_back(trust.is_paired(kPinA) ? "second A, still paired" : "second A");
    });
    const auto other = trust.watch_removal(kPinB, [&] { calls.push_back("B"); });
    EXPECT_FALSE(trust.remove_paired(upper(kPinA)));
    EXPECT_TRUE(trust.remove_paired(kPinA));
    // Pins down the order too: watches run in the order they were registered. "B" is absent, and
    // the failed removal in upper case added nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"first A", "second A"}));

    calls.clear();
    // Pairing the same pin again shows that a watch is not used up by firing: the second one is
    // called for this removal as well.
    trust.add_paired({kPinA, "a"});
    first.reset();
    EXPECT_TRUE(trust.remove_paired(kPinA));
    EXPECT_EQ(calls, std::vector<std::string>{"second A"});
}

TEST(TrustDevices, ListIsSortedByTheBytesOfTheNames) {
    AgentTrust trust;
    EXPECT_TRUE(trust.paired_devices().empty());
    trust.add_paired({kPinA, "alice"});
    trust.add_paired({kPinB, "Zed"});
    trust.add_paired({kPinC, "Ann"});
    trust.add_paired({std::string(64, 'd'), "Anna"});
    // The escape ends at 'm', which is no hex digit; a name going on with a to f would need the
    // literal split. Strings compare as unsigned bytes, so 0xC3 sorts after 'a' (0x61), just as
    // 'Z' (0x5A) sorts before it.
    trust.add_paired({std::string(64, 'e'), "\xc3\x89mile"});  // "Émile": UTF-8 after ASCII
    std::vector<std::string> names;
    for (const auto& device : trust.paired_devices()) {
        names.push_back(device.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Anna", "Zed", "alice", "\xc3\x89mile"}));
}

TEST(TrustConcurrency, OnlyOneOfManySimultaneousTokenChecksSucceeds) {
    AgentTrust trust;
    for (int round = 0; round < 20; ++round) {
        const std::string token = trust.open_pairing(kTtl);
        std::atomic<int> successes{0};
        std::atomic<int> no_window{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // i is captured by value because the loop changes it while the threads run; the shared
            // locals can go by reference as the joins come before they are destroyed.
            threads.emplace_back([&, i] {
                const auto attempt = trust.consume_token("10.0.0." + std::to_string(i), token);
                if (attempt == kPaired) {
                    ++successes;
                } else if (attempt == kNoWindow) {
                    ++no_window;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(successes.load(), 1);
        // One success and three no_window account for all four threads, so a loser that saw any
        // other result would fail the test.
        EXPECT_EQ(no_window.load(), 3);
    }
}

// Hosts that keep guessing at the same time as the phone presents its token: the phone pairs
// every time, and only its check closes the window.
TEST(TrustConcurrency, GuessesFromOtherAddressesNeverBeatTheRightToken) {
    AgentTrust trust;
    constexpr int kGuessers = 6;  // at most 18 counted failures, fewer than close a window
    for (int round = 0; round < 20; ++round) {
        const std::string token = trust.open_pairing(kTtl);
        std::atomic<int> closings{0};
        // Written by a single thread and read after the joins, so it needs no atomic. If it stayed
        // empty, it would compare unequal to kPaired.
        std::optional<PairingAttempt> phone;
        std::vector<std::thread> threads;
        for (int g = 0; g < kGuessers; ++g) {
            threads.emplace_back([&, g] {
                const std::string address = "10.0.1." + std::to_string(g);
                // Five attempts, two more than an address may fail, so guessers also run into
                // their own refusal while the phone is checking. Six addresses with three counted
                // failures each give the 18.
                for (int i = 0; i < 5; ++i) {
                    const bool closed = i % 2 == 0
                                            ? trust.consume_token(address, "guess").closed_window
                                            : trust.count_failed_attempt(address);
                    closings += closed ? 1 : 0;
                }
            });
        }
        threads.emplace_back([&] { phone = trust.consume_token(kPhone, token); });
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(phone, kPaired);
        EXPECT_EQ(closings.load(), 0);
    }
}

TEST(TrustConcurrency, ReadersAndWritersOnBothPartsAtOnce) {
    AgentTrust trust({{kPinA, "kept"}});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            trust.add_paired({kPinB, "b" + std::to_string(i)});
            trust.remove_paired(kPinB);
            // Each round ends without a window, by the right token when i is even and by
            // close_pairing when it is odd. The two failures before that stay below the limit of
            // three, so kPhone is not yet refused when it presents the token.
            const auto token = trust.open_pairing(kTtl);
            (void)trust.consume_token(kPhone, "guess");
            (void)trust.count_failed_attempt(kPhone);
            if (i % 2 == 0) {
                (void)trust.consume_token(kPhone, token);
            } else {
                trust.close_pairing();
            }
        }
        // Set after the last change, so the reader overlaps the writer's whole run once it has
        // started.
        stop = true;
    });
    std::size_t reads = 0;
    while (!stop) {
        // EXPECT rather than ASSERT: returning early would destroy the writer while it is still
        // joinable, which terminates the program.
        EXPECT_TRUE(trust.is_paired(kPinA));
        (void)trust.pairing_open();
        (void)trust.pairing_open(kPhone);
        const auto devices = trust.paired_devices();
        // kPinA is never removed, so a reader must find at least one device even between the
        // writer's add and remove.
        EXPECT_FALSE(devices.empty());
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0u);
    // Each kPinB added was removed in the same round, so just the initial device is left, under
    // its first name.
    EXPECT_EQ(trust.paired_devices(), (std::vector<PairedDevice>{{kPinA, "kept"}}));
}

}  // namespace
}  // namespace vesk::session

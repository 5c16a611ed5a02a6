// The app's half of the callback interfaces: the handle maps, and the table entries as the core
// calls them, with buffers made by the real core.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "callback_tables.hpp"
#include "core_call.hpp"
#include "ffi_converter.hpp"
#include "handle_map.hpp"
#include "release_report.hpp"
#include "tests/hex.hpp"

namespace veskcore {
namespace {

using test::hex;

// Walks one map through insert, clone and remove, with a single object under the handles 1, 3 and
// 5. Removing 1 must leave the other two usable, since each handle holds its own reference.
TEST(HandleMap, GivesOddHandlesInTurnAndEachStaysValidUntilRemoved) {
    HandleMap<int> map;
    const auto object = std::make_shared<int>(7);
    EXPECT_EQ(map.insert(object), 1u);
    // A clone is the same object under a handle of its own.
    EXPECT_EQ(map.clone(1), 3u);
    EXPECT_EQ(map.insert(object), 5u);
    EXPECT_EQ(map.remove(1), object);
    EXPECT_EQ(map.get(3), object);
    EXPECT_EQ(map.get(5), object);

    // Handle 1 has been removed, 2 is even and so is never given out, and 7 is the next one due
    // but not issued yet. All three operations must refuse each of them.
    for (const std::uint64_t gone : {1, 2, 7}) {
        SCOPED_TRACE(gone);
        EXPECT_THROW(map.get(gone), InternalError);
        EXPECT_THROW(map.clone(gone), InternalError);
        EXPECT_THROW(map.remove(gone), InternalError);
    }
    EXPECT_EQ(map.insert(object), 7u);  // no handle is given out twice
}

// Four threads share one map while each keeps a list of the handles it got. The lists are compared
// only after the joins, so the map's lock is the only one the test depends on.
TEST(HandleMap, HandlesStayUniqueUnderConcurrentInsertsClonesAndRemoves) {
    HandleMap<int> map;
    constexpr int threads = 4;
    constexpr int rounds = 300;
    std::vector<std::vector<std::uint64_t>> issued(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each worker gets a reference to its own list; issued has its full size already, so the
        // lists do not move while the threads write to them.
        workers.emplace_back([&map, &mine = issued[t], t] {
            for (int i = 0; i < rounds; ++i) {
                const std::uint64_t handle = map.insert(std::make_shared<int>(t));
                const std::uint64_t copy = map.clone(handle);
                EXPECT_EQ(*map.get(copy), t);
                // Removing the original must hand back this thread's object and leave the clone in
                // the map.
                EXPECT_EQ(*map.remove(handle), t);
                mine.push_back(handle);
                mine.push_back(copy);
                // Rounds 0, 2, 4 and so on remove the clone too, so half of a thread's 300 rounds
                // leave one entry behind.
                if (i % 2 == 0) {
                    map.remove(copy);
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::vector<std::uint64_t> all;
    for (const auto& mine : issued) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    // Once sorted, a handle given out twice would sit next to its equal.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](std::uint64_t h) { return h % 2 == 1; }));
    // 4 threads times 300 rounds times 2 handles makes 2400 handles. The 2400th odd number is
    // 4799, so together with the checks above this shows that none was skipped.
    EXPECT_EQ(all.back(), 2u * threads * rounds * 2 - 1);
    // Exactly the clones of the odd rounds are still there.
    std::size_t left = 0;
    // get throws for a removed handle, so counting the calls that return counts the entries left:
    // 4 * 300 / 2 = 600.
    for (const std::uint64_t handle : all) {
        try {
            map.get(handle);
            ++left;
        } catch (const InternalError&) {
        }
    }
    EXPECT_EQ(left, static_cast<std::size_t>(threads * rounds / 2));
}

// --- Method entries ---

class Listener : public ClientListener {
  public:
    // The methods called, in order; text and flag describe the latest call alone.
    std::vector<std::string> calls;
    std::string text;
    bool flag = false;

    void connected(std::string agentName, bool newlyPaired) override {
        record("connected", std::move(agentName), newlyPaired);
    }
    void metrics(Metrics) override { record("metrics"); }
    void sessions(std::vector<SessionRecord>) override { record("sessions"); }
    void approvalRequested(ApprovalRecord) override { record("approvalRequested"); }
    void approvalResolved(std::string id, ApprovalOutcomeRecord) override {
        record("approvalResolved", std::move(id));
    }
    void media(MediaStateRecord) override { record("media"); }
    void mediaArtwork(std::string id, Bytes) override { record("mediaArtwork", std::move(id)); }
    void widget(std::string key, std::string) override { record("widget", std::move(key)); }
    void layoutSet(std::string layoutJson) override { record("layoutSet", std::move(layoutJson)); }
    void mirror(bool active, std::uint32_t) override { record("mirror", {}, active); }
    void history(std::string sessionId, std::vector<HistoryItemRecord>) override {
        record("history", std::move(sessionId));
    }
    void promptResult(std::string sessionId, bool ok, std::optional<std::string>) override {
        record("promptResult", std::move(sessionId), ok);
    }
    void disconnected(std::string reason, bool notPaired) override {
        record("disconnected", std::move(reason), notPaired);
    }

  private:
    // The defaults overwrite text and flag as well, so a call without such a value clears them and
    // a test cannot mistake an earlier call's value for this one's.
    void record(const char* call, std::string value = {}, bool on = false) {
        calls.emplace_back(call);
        text = std::move(value);
        flag = on;
    }
};

class Handler : public ExtrasHandler {
  public:
    // What sendPrompt returns; a test sets it before the call.
    std::optional<std::string> answer;
    std::vector<std::string> calls;

    void perform(std::string, std::optional<std::string>) override {
        calls.emplace_back("perform");
    }
    void layoutReceived(std::string, std::string) override { calls.emplace_back("layout"); }
    void mirrorFrame(std::string, MirrorFrameRecord) override { calls.emplace_back("mirror"); }
    void tileShot(std::string, std::string, Bytes) override { calls.emplace_back("tileShot"); }
    // Plays an app method that fails: its message must reach the core's status.
    void input(InputEventRecord) override { throw std::runtime_error("no display to move"); }
    std::optional<std::string> sendPrompt(std::string, std::string) override {
        calls.emplace_back("sendPrompt");
        return answer;
    }
};

// Makes an argument buffer as the core would. The table entry that receives it releases it, so
// tests do not free it themselves.
ForeignBuffer text(std::string_view value) {
    return FfiConverter::lowerString(value);
}

ForeignBuffer bytes(std::string_view hexDigits) {
    return foreignBufferFromBytes(hex(hexDigits));
}

// What a failed entry reported: its status code and message.
struct Report {
    int code = 0;
    std::string message;
    friend bool operator==(const Report&, const Report&) = default;
};

// Calls one entry with a cleared status and returns what it left there. The message is lifted only
// for a nonzero code, so a successful call compares equal to Report{}.
template <class Entry>
Report reportOf(Entry&& entry) {
    CallStatus status{0, ForeignBuffer{0, 0, nullptr}};
    entry(&status);
    Report report{status.code, {}};
    if (status.code != 0) {
        report.message = FfiConverter::liftString(status.error_buf);
    }
    return report;
}

// Gives each test a listener and a handler, already registered, along with the tables the core
// would call them through.
class MethodEntry : public ::testing::Test {
  protected:
    const ClientListenerVTable& listenerTable = clientListenerVTable();
    const ExtrasHandlerVTable& extrasTable = extrasHandlerVTable();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    // Must be declared after listener: members are initialized in order of declaration, and the
    // insert needs the object to exist.
    const std::uint64_t listenerHandle = handleMap<ClientListener>().insert(listener);
    const std::uint64_t handlerHandle = handleMap<ExtrasHandler>().insert(handler);

    ~MethodEntry() override {
        // The handle maps outlive a test, so the handles are freed here, through the same entry
        // the core uses.
        listenerTable.free(listenerHandle);
        extrasTable.free(handlerHandle);
    }
};

TEST_F(MethodEntry, LiftsTextsAndFlagsLeniently) {
    const std::uint64_t h = listenerHandle;
    // 61 is the letter a, and FF can never occur in UTF-8, so it becomes the replacement character
    // U+FFFD, encoded as EF BF BD. The flag arrives as 2 and must still count as true.
    EXPECT_EQ(
        reportOf([&](CallStatus* s) { listenerTable.connected(h, bytes("61 FF"), 2, nullptr, s); }),
        Report{});
    EXPECT_EQ(listener->text, "a\xEF\xBF\xBD");
    EXPECT_TRUE(listener->flag);

    // An empty buffer and one with a null data pointer must both arrive as an empty text.
    reportOf([&](CallStatus* s) { listenerTable.layout_set(h, bytes(""), nullptr, s); });
    EXPECT_EQ(listener->text, "");
    reportOf([&](CallStatus* s) {
        listenerTable.layout_set(h, ForeignBuffer{0, 0, nullptr}, nullptr, s);
    });
    // One connected and two layout_set calls: the empty texts were delivered, not dropped.
    EXPECT_EQ(listener->calls.size(), 3u);
    EXPECT_EQ(listener->text, "");
}

// Runs entries that fail while finding the object, while lifting an argument or inside the app's
// method, and expects each failure in the status instead of as an exception.
TEST_F(MethodEntry, FailuresReachTheCoreAsFaultsNamedByTheirCase) {
    struct Case {
        std::string name;
        std::function<void(CallStatus*)> call;
        std::string message;
    };
    const std::uint64_t l = listenerHandle;
    const std::uint64_t e = handlerHandle;
    // The first case uses l + 1, which is even because handles are odd, so it can never belong to
    // a listener.
    const std::vector<Case> cases = {
        // Every argument is released unread (the sanitizers' leak check sees to it).
        {"handle never given out",
         [&](CallStatus* s) { listenerTable.widget(l + 1, text("k"), text("{}"), nullptr, s); },
         "unexpectedStaleHandle"},
        {"outcome tag 9",
         [&](CallStatus* s) {
             // The tag is a four-byte big-endian number, here 9, which matches no outcome.
             listenerTable.approval_resolved(l, text("id"), bytes("00000009"), nullptr, s);
         },
         "unexpectedEnumCase"},
        {"a byte after the sessions",
         [&](CallStatus* s) { listenerTable.sessions(l, bytes("00000000 00"), nullptr, s); },
         "incompleteData"},
        {"optional tag 2",
         [&](CallStatus* s) {
             // An optional begins with a one-byte tag, 0 for absent or 1 for present; 2 is
             // neither.
             listenerTable.prompt_result(l, text("s"), 1, bytes("02"), nullptr, s);
         },
         "unexpectedOptionalTag"},
        {"picture cut short",
         [&](CallStatus* s) {
             // The length says 9 bytes but a single one follows, so reading the picture would run
             // past the end of the buffer.
             extrasTable.tile_shot(e, text("spki"), text("cpu"), bytes("00000009 FF"), nullptr, s);
         },
         "bufferOverflow"},
        {"the app's own failure",
         [&](CallStatus* s) {
             // The arguments are well formed here, so the call gets as far as Handler::input,
             // whose exception text becomes the message.
             extrasTable.input(
                 e, FfiConverter::lower(InputEventRecord{InputEventRecord::Text{"x"}}), nullptr, s);
         },
         "no display to move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The code is 2 for every case, so the message alone tells the failures apart.
        EXPECT_EQ(reportOf(c.call), (Report{2, c.message}));
    }
    // A bad handle or argument must stop the entry before the app's method runs, so nothing was
    // recorded.
    EXPECT_TRUE(listener->calls.empty());
    EXPECT_TRUE(handler->calls.empty());
}

TEST_F(MethodEntry, SendPromptReturnsTheAnswerEncoded) {
    struct Case {
        std::optional<std::string> answer;
        Bytes returned;
    };
    // No answer is the tag 00 alone. For "abc" the tag 01 is followed by the length 3 in four
    // bytes and the text as 61 62 63.
    for (const Case& c : {Case{std::nullopt, hex("00")}, Case{"abc", hex("01 00000003 616263")}}) {
        handler->answer = c.answer;
        ForeignBuffer out{0, 0, nullptr};
        EXPECT_EQ(reportOf([&](CallStatus* s) {
                      extrasTable.send_prompt(handlerHandle, text("s-1"), text("hi"), &out, s);
                  }),
                  Report{});
        EXPECT_EQ(Bytes(out.data, out.data + out.len), c.returned);
        // The returned buffer belongs to the caller, which releases it after comparing the bytes.
        deallocateForeignBuffer(out);
    }
}

// Frees its own handle from inside one of its calls, as a core thread may do meanwhile.
class SelfFreeing : public AgentListener {
  public:
    std::uint64_t handle = 0;
    // Weak on purpose: a shared_ptr to itself would keep the object alive for good, and expired()
    // could never turn true.
    std::weak_ptr<SelfFreeing> self;
    // Shared with the test, which reads the flag when the object is already gone.
    std::shared_ptr<bool> aliveAfterFree = std::make_shared<bool>(false);

    void devicePaired(PairedDeviceRecord) override {}
    void deviceConnected(std::string) override {
        // Drops the map's reference in the middle of the call, leaving only the one the table
        // entry took for its duration.
        agentListenerVTable().free(handle);
        *aliveAfterFree = !self.expired();
    }
    void deviceDisconnected(std::string) override {}
    void pairingClosed() override {}
};

TEST(CallbackEntries, AFreeDuringACallLeavesTheObjectAliveUntilTheCallReturns) {
    std::weak_ptr<SelfFreeing> watch;
    std::shared_ptr<bool> aliveAfterFree;
    std::uint64_t handle = 0;
    {
        // When this scope ends the test gives up its own reference, so the map is the sole owner
        // as the call starts.
        auto object = std::make_shared<SelfFreeing>();
        object->self = object;
        object->handle = handle = handleMap<AgentListener>().insert(object);
        aliveAfterFree = object->aliveAfterFree;
        watch = object;
    }
    const Report report = reportOf([&](CallStatus* s) {
        agentListenerVTable().device_connected(handle, text("spki"), nullptr, s);
    });
    EXPECT_EQ(report, Report{});
    EXPECT_TRUE(*aliveAfterFree);
    // The entry's reference went when it returned and the handle was freed earlier, so the object
    // must be gone by now.
    EXPECT_TRUE(watch.expired());
}

class Silent : public MediaController {
  public:
    void perform(MediaCommandRecord) override {}
};

// Frees a handle and its clone once each, then the clone a second time. The extra free must
// neither throw nor end the process, only print which interface and handle it was.
TEST(CallbackEntries, FreeingAMissingHandlePrintsALineAndGoesOn) {
    const auto& table = mediaControllerVTable();
    const std::uint64_t handle = handleMap<MediaController>().insert(std::make_shared<Silent>());
    const std::uint64_t copy = table.clone(handle);
    table.free(handle);
    EXPECT_NO_THROW(handleMap<MediaController>().get(copy));
    table.free(copy);

    testing::internal::CaptureStdout();
    table.free(copy);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MediaController: handle " + std::to_string(copy) + " was missing when freeing\n");
}

// --- Release reports ---

TEST(ReleaseReport, ComesOnceTheLastHandleClonesIncludedAndTheLastCallHaveLetGo) {
    const auto& table = mediaControllerVTable();
    const auto group = std::make_shared<ReleaseReport>();
    const std::uint64_t first =
        handleMap<MediaController>().insert(group->watch(std::make_shared<Silent>()));
    auto object = std::make_shared<Silent>();
    // Observes the app's object itself, not the wrapper made by watch, to show that the object
    // goes before the report runs.
    const std::weak_ptr<Silent> lastWatched = object;
    const std::uint64_t second =
        handleMap<MediaController>().insert(group->watch(std::move(object)));
    const std::uint64_t copy = table.clone(first);
    int reports = 0;
    bool objectGoneBeforeReport = false;
    // Two objects are held at this point, so the report is queued and does not run yet.
    group->whenReleased([&] {
        ++reports;
        objectGoneBeforeReport = lastWatched.expired();
    });

    table.free(first);
    // The first object counts as released only now, with its clone gone too, which leaves one
    // object held.
    table.free(copy);
    auto call = handleMap<MediaController>().get(second);  // a call under way
    table.free(second);
    // The second object has no handle left, but the copy in `call` keeps it held.
    EXPECT_EQ(reports, 0);
    // The last copy destroys the wrapper, which drops the object and then counts it, so the report
    // runs on this thread inside reset.
    call.reset();
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(objectGoneBeforeReport);

    // Released already: a later report, like one of a group that watches nothing, comes at once.
    group->whenReleased([&] { ++reports; });
    std::make_shared<ReleaseReport>()->whenReleased([&] { ++reports; });
    EXPECT_EQ(reports, 3);
}

// Lets four threads free 200 watched objects while this one asks for the report, so the request
// can fall before, between or after the frees.
TEST(ReleaseReport, ComesExactlyOnceWhileCoreThreadsFreeTheHandlesTogether) {
    const auto& table = mediaControllerVTable();
    constexpr int threads = 4;
    constexpr int handlesEach = 50;
    const auto group = std::make_shared<ReleaseReport>();
    std::vector<std::vector<std::uint64_t>> handles(threads);
    for (auto& mine : handles) {
        // Everything is watched before a thread starts, so the count cannot reach zero early and
        // rise again.
        for (int i = 0; i < handlesEach; ++i) {
            mine.push_back(
                handleMap<MediaController>().insert(group->watch(std::make_shared<Silent>())));
        }
    }
    std::vector<std::thread> workers;
    for (const auto& mine : handles) {
        workers.emplace_back([&table, &mine] {
            for (const std::uint64_t handle : mine) {
                table.free(handle);
            }
        });
    }
    // Asked for while they free: it comes at once or with the last free, but once.
    std::atomic<int> reports = 0;
    // Atomic because the report may run on a worker or on this thread.
    group->whenReleased([&reports] { ++reports; });
    for (std::thread& worker : workers) {
        worker.join();
    }
    // With all workers joined every object is released, so the report has run by now and a second
    // run would show as 2.
    EXPECT_EQ(reports.load(), 1);
}

TEST(CallbackEntriesDeathTest, CloningAMissingHandleEndsTheProcess) {
    // This style runs the test binary anew for the child process instead of only forking, which
    // suits a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 4 is even, so no handler is ever stored under it. Unlike a free, a clone of a missing handle
    // must end the process with this message.
    EXPECT_DEATH(extrasHandlerVTable().clone(4),
                 "ExtrasHandler: handle 4 was missing when cloning");
}

}  // namespace
}  // namespace veskcore

// The bindings over the real core, as the desktop app and a phone app use them: an agent and a
// phone in one process over pinned TLS on 127.0.0.1, the hook server reached as the hook command
// reaches it, and a home folder of the test's own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vesk_test_data.hpp>
#include <veskcore/free_functions.hpp>
#include <veskcore/internal_error.hpp>
#include <veskcore/vesk_agent.hpp>
#include <veskcore/vesk_client.hpp>
#include <veskcore/vesk_error.hpp>

namespace veskcore {

// Runs an agent and a phone client in one process over the real core and checks what crosses
// between them. A test acts through the agent, the connection or a hook POST, waits on a Recorder
// until the core's threads have delivered the matching callbacks, then compares a snapshot. The
// order matters: the agent starts before it opens pairing, the pairing code feeds the client's
// connect, and a session is announced before prompts or history refer to it. MainThread and Typist
// hold a prompt open to test a stop in the middle of one. The fixture points HOME at a temporary
// folder for the length of a test.
void PrintTo(const VeskError& error, std::ostream* out) {
    *out << error.description();
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture transcript's session, so that a history request finds its file.
constexpr const char* SESSION = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";

// Every call the core makes into the app, as the app received it.
struct Seen {
    // These first four fields are what the agent's listener hears about phones. The lists keep
    // arrival order and duplicates, so a test can tell one event from two.
    std::vector<PairedDeviceRecord> devicesPaired;
    std::vector<std::string> devicesConnected;
    std::vector<std::string> devicesDisconnected;
    // A count and not a flag, so that a second closing of the same window would show.
    int pairingsClosed = 0;

    // From here to `disconnected` is the phone's side. This pair holds the agent's name and
    // whether the phone was newly paired; a later connection replaces it.
    std::optional<std::pair<std::string, bool>> connected;
    std::vector<Metrics> metrics;
    std::vector<std::vector<SessionRecord>> sessions;
    std::vector<ApprovalRecord> approvalsRequested;
    std::vector<std::pair<std::string, ApprovalOutcomeRecord>> approvalsResolved;
    std::vector<MediaStateRecord> media;
    std::vector<std::pair<std::string, Bytes>> artwork;
    // Latest JSON for a key; an update to the same widget overwrites the earlier one.
    std::map<std::string, std::string> widgets;
    std::vector<std::string> layoutsSet;
    std::vector<std::pair<bool, std::uint32_t>> mirrors;
    std::vector<std::pair<std::string, std::vector<HistoryItemRecord>>> histories;
    std::vector<std::tuple<std::string, bool, std::optional<std::string>>> promptResults;
    // The reason shown and the notPaired flag; empty while no disconnect has been reported.
    std::optional<std::pair<std::string, bool>> disconnected;

    // From here to `prompts` is what reaches the computer's extras handler. Entries that come from
    // a phone's layout, frame or tile start with that phone's spki.
    std::vector<std::pair<std::string, std::optional<std::string>>> performed;
    std::vector<std::pair<std::string, std::string>> layoutsReceived;
    std::vector<std::pair<std::string, MirrorFrameRecord>> mirrorFrames;
    std::vector<std::tuple<std::string, std::string, Bytes>> tileShots;
    std::vector<InputEventRecord> inputs;
    std::vector<std::pair<std::string, std::string>> prompts;

    // Kept apart from `performed`, because both interfaces name their callback perform.
    std::vector<MediaCommandRecord> mediaCommands;
};

// The app's objects for all four interfaces at once, called on the core's threads.
class Recorder : public AgentListener,
                 public ClientListener,
                 public ExtrasHandler,
                 public MediaController {
  public:
    // What sendPrompt answers: the reason to show on the phone.
    static constexpr const char* NO_TERMINAL = "No terminal runs this session.";

    // Returns false if the condition still fails after 20 seconds. The condition runs with the
    // mutex held, so it must read the Seen it is given and not call back into this Recorder, which
    // would lock the mutex twice. Records are kept, so an event that arrived before the wait
    // satisfies it as well.
    bool waitUntil(const std::function<bool(const Seen&)>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return condition(seen_); });
    }

    // Returns a copy taken under the lock, so several checks can look at one consistent state
    // while the core's threads go on recording.
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // The callbacks share one pattern: the argument is moved into its record inside a lambda.
    // Capturing by reference works because record() runs the lambda before it returns.
    void devicePaired(PairedDeviceRecord device) override {
        record([&](Seen& s) { s.devicesPaired.push_back(std::move(device)); });
    }
    void deviceConnected(std::string spki) override {
        record([&](Seen& s) { s.devicesConnected.push_back(std::move(spki)); });
    }
    void deviceDisconnected(std::string spki) override {
        record([&](Seen& s) { s.devicesDisconnected.push_back(std::move(spki)); });
    }
    void pairingClosed() override {
        record([&](Seen& s) { ++s.pairingsClosed; });
    }

    void connected(std::string agentName, bool newlyPaired) override {
        record([&](Seen& s) { s.connected.emplace(std::move(agentName), newlyPaired); });
    }
    void metrics(Metrics metrics) override {
        record([&](Seen& s) { s.metrics.push_back(std::move(metrics)); });
    }
    void sessions(std::vector<SessionRecord> sessions) override {
        record([&](Seen& s) { s.sessions.push_back(std::move(sessions)); });
    }
    void approvalRequested(ApprovalRecord request) override {
        record([&](Seen& s) { s.approvalsRequested.push_back(std::move(request)); });
    }
    void approvalResolved(std::string id, ApprovalOutcomeRecord outcome) override {
        record([&](Seen& s) { s.approvalsResolved.emplace_back(std::move(id), outcome); });
    }
    void media(MediaStateRecord state) override {
        record([&](Seen& s) { s.media.push_back(std::move(state)); });
    }
    void mediaArtwork(std::string id, Bytes jpeg) override {
        record([&](Seen& s) { s.artwork.emplace_back(std::move(id), std::move(jpeg)); });
    }
    void widget(std::string key, std::string json) override {
        // Assignment through the key replaces an earlier value, unlike the lists, which grow.
        record([&](Seen& s) { s.widgets[key] = std::move(json); });
    }
    void layoutSet(std::string layoutJson) override {
        record([&](Seen& s) { s.layoutsSet.push_back(std::move(layoutJson)); });
    }
    void mirror(bool active, std::uint32_t page) override {
        record([&](Seen& s) { s.mirrors.emplace_back(active, page); });
    }
    void history(std::string sessionId, std::vector<HistoryItemRecord> items) override {
        record([&](Seen& s) { s.histories.emplace_back(std::move(sessionId), std::move(items)); });
    }
    void promptResult(std::string sessionId, bool ok, std::optional<std::string> reason) override {
        record([&](Seen& s) { s.promptResults.emplace_back(std::move(sessionId), ok, reason); });
    }
    void disconnected(std::string reason, bool notPaired) override {
        record([&](Seen& s) { s.disconnected.emplace(std::move(reason), notPaired); });
    }

    void perform(std::string name, std::optional<std::string> arg) override {
        record([&](Seen& s) { s.performed.emplace_back(std::move(name), std::move(arg)); });
    }
    void layoutReceived(std::string spki, std::string layoutJson) override {
        record([&](Seen& s) {
            s.layoutsReceived.emplace_back(std::move(spki), std::move(layoutJson));
        });
    }
    void mirrorFrame(std::string spki, MirrorFrameRecord frame) override {
        record([&](Seen& s) { s.mirrorFrames.emplace_back(std::move(spki), std::move(frame)); });
    }
    void tileShot(std::string spki, std::string key, Bytes jpeg) override {
        record([&](Seen& s) {
            s.tileShots.emplace_back(std::move(spki), std::move(key), std::move(jpeg));
        });
    }
    void input(InputEventRecord event) override {
        record([&](Seen& s) { s.inputs.push_back(std::move(event)); });
    }
    // The returned text is a refusal: the core passes it to the phone as a promptResult with ok
    // false. The prompt is recorded first, so a test can check both ends of the exchange.
    std::optional<std::string> sendPrompt(std::string sessionId, std::string text) override {
        record([&](Seen& s) { s.prompts.emplace_back(std::move(sessionId), std::move(text)); });
        return NO_TERMINAL;
    }

    // A second overload of perform, told apart by its parameter type: this one implements
    // MediaController, the one taking a name and an argument implements ExtrasHandler.
    void perform(MediaCommandRecord command) override {
        record([&](Seen& s) { s.mediaCommands.push_back(std::move(command)); });
    }

  private:
    // The one place where seen_ changes. The update happens under the lock and the notification
    // after it, so a woken waiter does not run straight into a mutex that is still held.
    template <class Update>
    void record(Update&& update) {
        {
            std::lock_guard lock(mutex_);
            update(seen_);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
};

// The app's main thread as a test plays it: work handed to it from the core's threads runs only
// while the test serves it.
class MainThread {
  public:
    // From another thread: runs `work` on the main thread and waits for it, as the app types a
    // prompt.
    void sync(const std::function<void()>& work) {
        // Lives on the caller's stack, as does `work`, and the queued lambda refers to both. The
        // wait at the end keeps them alive until the work has run. Called on the serving thread
        // itself, this would wait for work that nobody is left to run.
        std::promise<void> ran;
        {
            std::lock_guard lock(mutex_);
            pending_.emplace_back([&] {
                work();
                ran.set_value();
            });
        }
        // Wakes a thread in waitForWork or in serveUntil, since both wait on this condition
        // variable.
        changed_.notify_all();
        ran.get_future().wait();
    }

    // From another thread: makes the condition the server waits for hold. The change is made
    // under the lock, so that the server, which may return and destroy this as soon as it sees
    // the condition, sees it only once this call has let go.
    void wake(const std::function<void()>& change) {
        std::lock_guard lock(mutex_);
        // Runs with the mutex held, so `change` must not call sync, wake or the waiting methods of
        // this object.
        change();
        changed_.notify_all();
    }

    // Until work is handed over, without serving it.
    bool waitForWork() {
        // Leaves the work in the queue and returns false after 20 seconds without any. The thread
        // that handed it over therefore stays blocked in sync, which lets a test act while a
        // prompt is in progress.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return !pending_.empty(); });
    }

    // Serves the work handed over until `done` holds.
    bool serveUntil(const std::function<bool()>& done) {
        // One deadline for the whole call: a fixed point in time, so repeated wake-ups do not
        // extend the wait. Work that is already running is not cut short by it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!pending_.empty()) {
                // Taken off the queue before the lock is released, so it runs once.
                const std::function<void()> work = std::move(pending_.front());
                pending_.pop_front();
                // The work runs unlocked so that other threads can queue more meanwhile and the
                // work itself may call wake. The loop then looks at the queue again before it
                // considers `done`.
                lock.unlock();
                work();
                lock.lock();
            }
            // Checked with the lock held, and the wait below releases that lock atomically, so a
            // change made through wake cannot slip in between the check and the wait.
            if (done()) {
                return true;
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                // One last look, because the condition may have come true just as the time ran
                // out.
                return done();
            }
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
};

// Types every prompt on the main thread, and waits there for it.
class Typist : public ExtrasHandler {
  public:
    // Keeps a reference to the MainThread, which must outlive this object. The flag is shared
    // instead, so the test can still read it after the core has freed the Typist.
    Typist(MainThread& main, std::shared_ptr<std::atomic<bool>> typed)
        : main_(main), typed_(std::move(typed)) {}

    // The stop test sends none of these, so they do nothing; sendPrompt is the one callback with
    // behaviour here.
    void perform(std::string, std::optional<std::string>) override {}
    void layoutReceived(std::string, std::string) override {}
    void mirrorFrame(std::string, MirrorFrameRecord) override {}
    void tileShot(std::string, std::string, Bytes) override {}
    void input(InputEventRecord) override {}
    std::optional<std::string> sendPrompt(std::string, std::string) override {
        // Blocks the core's thread until the test serves its queue. The core is still inside this
        // call during that time and so cannot let go of the handler, which is the state the stop
        // test needs.
        main_.sync([this] { *typed_ = true; });
        // No reason to show means the prompt was accepted, the opposite of what Recorder answers.
        return std::nullopt;
    }

  private:
    MainThread& main_;
    std::shared_ptr<std::atomic<bool>> typed_;
};

// One POST to the hook server over a plain loopback socket, as the hook command makes it.
struct Reply {
    // Stays 0 when no usable response arrived, so a comparison with a real status fails.
    int status = 0;
    std::string body;
};

// Opens a fresh connection for one request and reads until the server closes it. "Connection:
// close" is what makes that end arrive, so the response's own length need not be parsed. The call
// blocks for as long as the server holds the answer back, which a permission request relies on.
Reply post(std::uint16_t port, const std::string& token, const std::string& path,
           const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go on the wire in network byte order, hence htons and htonl.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Content-Length counts the bytes of the body, so a body of {} is announced as 2. The empty
    // line ends the headers and the body follows directly.
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-vesk-token: " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    // send may accept less than it was offered, so the loop continues from what was taken.
    // MSG_NOSIGNAL makes a connection closed by the server show up as an error result; without it
    // SIGPIPE would end the test process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    char chunk[4096];
    // A result of 0 means the server closed the connection and a negative one means an error; both
    // end the reading.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        response.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t headersEnd = response.find("\r\n\r\n");
    // "HTTP/1.1 204" is 12 characters long with the status at positions 9 to 11, so a shorter
    // response has no complete status to cut out.
    if (response.size() < 12 || headersEnd == std::string::npos) {
        return {};
    }
    // The added 4 skips the empty line that parts headers from body, leaving an empty string for a
    // response without a body.
    return {std::stoi(response.substr(9, 3)), response.substr(headersEnd + 4)};
}

class EndToEnd : public ::testing::Test {
  protected:
    // Sets HOME before the test body makes an agent, so that paths derived from it fall in the new
    // folder. mkdtemp writes the final name over the X characters in place and therefore needs a
    // writable array, not a string literal.
    EndToEnd() {
        char folder[] = "/tmp/veskcore-e2e-XXXXXX";
        home_ = ::mkdtemp(folder);
        if (const char* home = std::getenv("HOME")) {
            // Copied into a string at once, because the setenv below may invalidate the pointer
            // that getenv returned.
            previousHome_ = home;
        }
        ::setenv("HOME", home_.c_str(), 1);
    }
    // Runs after the locals of the test body are gone, so the test's agents and connections are
    // destroyed before their folder is removed.
    ~EndToEnd() override {
        if (previousHome_) {
            ::setenv("HOME", previousHome_->c_str(), 1);
        }
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // Where a running agent leaves the hook server's port and token. The tests read it after start
    // and expect it to be gone after stop.
    fs::path hookJson() const { return home_ / ".local" / "state" / "brindlex" / "hook.json"; }

    // The session's transcript where Claude Code keeps it.
    fs::path placeTranscript() const {
        // The folder name is the session's working directory with its slashes turned into dashes:
        // /home/dev/src/webshop becomes -home-dev-src-webshop.
        const fs::path folder = home_ / ".claude" / "projects" / "-home-dev-src-webshop";
        fs::create_directories(folder);
        fs::create_directories(home_ / ".claude" / "sessions");
        const fs::path file = folder / (std::string(SESSION) + ".jsonl");
        // copy_file throws if the target already exists, so this can be called once in a test.
        fs::copy_file(fs::path(VESK_TEST_DATA_DIR) / "claude-code" / "transcripts" /
                          (std::string(SESSION) + ".jsonl"),
                      file);
        return file;
    }

    fs::path home_;
    // Empty when HOME was not set at the start; the destructor then has nothing to put back.
    std::optional<std::string> previousHome_;
};

// Follows one connection from pairing to revocation, in stages that build on each other: the
// session from the first hook event is what the later permission, history and prompt refer to. A
// stage waits for its callbacks before it compares them, since they arrive on other threads.
TEST_F(EndToEnd, PairsAPhoneAndCarriesEveryCallbackBothWays) {
    // One recorder plays both sides. That works because the agent's callbacks and the phone's are
    // kept in separate fields of Seen.
    const auto recorder = std::make_shared<Recorder>();
    const VeskAgent agent(generateIdentity(), "Studio", "1.0", {}, recorder, recorder, recorder);
    // Port 0 lets the system pick a free one, and start returns the port actually bound.
    const std::uint16_t port = agent.start(0);
    ASSERT_NE(port, 0);
    EXPECT_EQ(agent.start(1), port);  // a running agent keeps its port

    // Takes the text an app would show as a code and reads it back as a phone would, so both
    // directions of the format are exercised.
    const PairingQr qr = parsePairingQr(agent.openPairing("studio"));
    EXPECT_EQ(qr.port, port);
    EXPECT_EQ(qr.instance, "studio");

    const VeskClient client(generateIdentity(), "Anna's phone", "2.0");
    const std::string phone = client.spki();
    // Everything needed to connect comes from the code except the host: the agent's spki, against
    // which its certificate is pinned, the port, and the token that proves the phone saw the code.
    const auto connection = client.connect(qr.spki, {"127.0.0.1"}, qr.port, qr.token, recorder);

    // Pairing: the window closes at the token check, then the phone is paired and connected.
    ASSERT_TRUE(recorder->waitUntil(
        [](const Seen& s) { return s.connected && !s.devicesConnected.empty(); }));
    {
        const Seen s = recorder->seen();
        // The true says that this connection paired the phone, as opposed to a known phone coming
        // back.
        EXPECT_EQ(s.connected, std::make_pair(std::string("Studio"), true));
        EXPECT_EQ(s.pairingsClosed, 1);
        EXPECT_EQ(s.devicesPaired, (std::vector<PairedDeviceRecord>{{phone, "Anna's phone"}}));
        EXPECT_EQ(s.devicesConnected, std::vector<std::string>{phone});
    }
    // Asks the agent itself, so its stored list is checked against the event that announced the
    // pairing.
    EXPECT_EQ(agent.pairedDevices(), (std::vector<PairedDeviceRecord>{{phone, "Anna's phone"}}));
    // Looks at the latest metrics and insists on a non-zero memory total, so an early record
    // without figures does not end the wait.
    ASSERT_TRUE(recorder->waitUntil(
        [](const Seen& s) { return !s.metrics.empty() && s.metrics.back().memoryTotalBytes > 0; }));

    // Claude Code's hooks, through the hook server as the hook command reaches it.
    const auto hook = nlohmann::json::parse(std::ifstream(hookJson()));
    const auto hookPort = hook.at("port").get<std::uint16_t>();
    const auto token = hook.at("token").get<std::string>();
    // The file is in place before the event below names its path, and the history request further
    // down reads from it.
    const fs::path transcript = placeTranscript();
    const nlohmann::json start = {{"session_id", SESSION},
                                  {"hook_event_name", "SessionStart"},
                                  {"cwd", "/home/dev/src/webshop"},
                                  {"transcript_path", transcript.string()}};
    // An event is acknowledged with 204 and no body, unlike a permission request, which is
    // answered with a decision.
    EXPECT_EQ(post(hookPort, token, "/v1/event", start.dump()).status, 204);
    // The phone gets lists of sessions, not single changes, so the last list is the one to look
    // at.
    ASSERT_TRUE(recorder->waitUntil([](const Seen& s) {
        return !s.sessions.empty() && !s.sessions.back().empty() &&
               s.sessions.back()[0].id == SESSION;
    }));

    const nlohmann::json request = {{"session_id", SESSION},
                                    {"hook_event_name", "PermissionRequest"},
                                    {"tool_name", "Bash"},
                                    {"tool_input", {{"command", "npm test"}}}};
    // The server holds this POST open until the phone decides, so made on this thread it would
    // block before decide() is reached. launch::async forces a thread of its own; a deferred call
    // would not send anything until get().
    auto answered = std::async(std::launch::async, [&] {
        return post(hookPort, token, "/v1/permission", request.dump());
    });
    ASSERT_TRUE(recorder->waitUntil([](const Seen& s) { return !s.approvalsRequested.empty(); }));
    const ApprovalRecord asked = recorder->seen().approvalsRequested[0];
    EXPECT_EQ(asked.sessionId, SESSION);
    EXPECT_EQ(asked.toolName, "Bash");
    // The id from the request ties the decision to the POST that is waiting; this is what lets the
    // future below complete.
    connection->decide(asked.id, true);
    const Reply reply = answered.get();
    EXPECT_EQ(reply.status, 200);
    // The decision travels back in the reply's JSON, which is how the hook command learns of it.
    EXPECT_EQ(nlohmann::json::parse(reply.body)["hookSpecificOutput"]["decision"]["behavior"],
              "allow");
    // Compares the whole list, so the wait succeeds with exactly one resolution, for this id and
    // with the outcome allowed.
    ASSERT_TRUE(recorder->waitUntil([&](const Seen& s) {
        return s.approvalsResolved == std::vector<std::pair<std::string, ApprovalOutcomeRecord>>{
                                          {asked.id, ApprovalOutcomeRecord::allowed}};
    }));

    // The phone asks; the computer answers through the app's objects.
    connection->requestHistory(SESSION);
    ASSERT_TRUE(recorder->waitUntil([](const Seen& s) { return !s.histories.empty(); }));
    {
        const Seen s = recorder->seen();
        EXPECT_EQ(s.histories[0].first, SESSION);
        const auto& items = s.histories[0].second;
        // Searched for at any position, as the transcript yields other items too. The two literals
        // are joined into one text.
        EXPECT_NE(std::find(items.begin(), items.end(),
                            HistoryItemRecord{true,
                                              "Add a unit test for the cart total with a "
                                              "10% discount and run the suite"}),
                  items.end());
    }
    // A full round trip: the prompt reaches Recorder::sendPrompt on the computer's side, and the
    // reason returned there comes back to the phone as a failed promptResult.
    connection->sendPrompt(SESSION, "run the tests");
    ASSERT_TRUE(recorder->waitUntil([](const Seen& s) { return !s.promptResults.empty(); }));
    {
        const Seen s = recorder->seen();
        EXPECT_EQ(s.prompts,
                  (std::vector<std::pair<std::string, std::string>>{{SESSION, "run the tests"}}));
        EXPECT_EQ(s.promptResults[0],
                  std::make_tuple(std::string(SESSION), false,
                                  std::optional<std::string>(Recorder::NO_TERMINAL)));
    }

    // What the computer publishes reaches the phone's listener.
    const MediaStateRecord playing{
        PlaybackRecord::playing, "Song",  "Band", std::nullopt, "Music", 215.5, 12.0,
        1700000000000,           "art-1", 0.25f,  false};
    // Five bytes are enough because the tests compare content and do not draw a picture. They must
    // arrive unchanged under the artwork id "art-1" set in `playing`.
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    agent.updateMedia(playing, jpeg);
    agent.updateWidget("clock", R"({"time": "12:00", "zones": [1, 2]})");
    agent.sendLayout(phone, R"([{"id":"p1","title":"Home","tiles":[]}])");
    agent.setMirror(phone, true, 2);
    ASSERT_TRUE(recorder->waitUntil([](const Seen& s) {
        // Requires a title, so that a media state reported without one, before the update, does
        // not end the wait.
        return !s.media.empty() && s.media.back().title && !s.artwork.empty() &&
               s.widgets.contains("clock") && !s.layoutsSet.empty() && !s.mirrors.empty();
    }));
    {
        const Seen s = recorder->seen();
        EXPECT_EQ(s.media.back(), playing);
        EXPECT_EQ(s.artwork, (std::vector<std::pair<std::string, Bytes>>{{"art-1", jpeg}}));
        // The widget's JSON was given with spaces and arrives in compact form, so a listener must
        // not count on getting the same text. The layout in the next check was compact to begin
        // with and compares equal as it is.
        EXPECT_EQ(s.widgets.at("clock"), R"({"time":"12:00","zones":[1,2]})");
        EXPECT_EQ(s.layoutsSet[0], R"([{"id":"p1","title":"Home","tiles":[]}])");
        EXPECT_EQ(s.mirrors, (std::vector<std::pair<bool, std::uint32_t>>{{true, 2}}));
    }

    // What the phone sends reaches the app's objects.
    agent.setAllowedActions({"lock"});
    connection->action("lock", std::nullopt);
    connection->sendLayout(R"([{"id":"p2"}])");
    // The two sizes and positions of the frame are passed as plain numbers here and must come back
    // in the same order in the MirrorFrameRecord compared below.
    connection->sendMirrorFrame(jpeg, 390, 844, 16, 120, 358, 500, 8, 2);
    connection->sendTileShot("cpu", jpeg);
    const InputEventRecord click{InputEventRecord::Click{true, 2}};
    const InputEventRecord key{InputEventRecord::Key{"k", {"cmd", "shift"}}};
    connection->sendInput(click);
    connection->sendInput(key);
    connection->mediaCommand(MediaCommandRecord{MediaCommandRecord::SetVolume{0.5f}});
    ASSERT_TRUE(recorder->waitUntil([](const Seen& s) {
        // Waits for both input events; with a check for "not empty" the snapshot could hold the
        // click without the key.
        return !s.performed.empty() && !s.layoutsReceived.empty() && !s.mirrorFrames.empty() &&
               !s.tileShots.empty() && s.inputs.size() == 2 && !s.mediaCommands.empty();
    }));
    {
        const Seen s = recorder->seen();
        EXPECT_EQ(s.performed[0],
                  std::make_pair(std::string("lock"), std::optional<std::string>()));
        EXPECT_EQ(s.layoutsReceived[0], std::make_pair(phone, std::string(R"([{"id":"p2"}])")));
        EXPECT_EQ(s.mirrorFrames[0], std::make_pair(phone, MirrorFrameRecord{jpeg, 390, 844, 16,
                                                                             120, 358, 500, 8, 2}));
        EXPECT_EQ(s.tileShots[0], std::make_tuple(phone, std::string("cpu"), jpeg));
        // List equality also proves the order: the key press must not overtake the click.
        EXPECT_EQ(s.inputs, (std::vector<InputEventRecord>{click, key}));
        EXPECT_EQ(s.mediaCommands[0], MediaCommandRecord{MediaCommandRecord::SetVolume{0.5f}});
    }

    // Revoking the phone ends its connection on both sides.
    EXPECT_TRUE(agent.revoke(phone));
    // The second call finds the phone already removed and says so by returning false, not by
    // throwing.
    EXPECT_FALSE(agent.revoke(phone));
    // The two ends notice the cut independently, so the wait covers the phone's `disconnected` and
    // the agent's `devicesDisconnected`.
    ASSERT_TRUE(recorder->waitUntil(
        [](const Seen& s) { return s.disconnected && !s.devicesDisconnected.empty(); }));
    {
        const Seen s = recorder->seen();
        // The true is the notPaired flag, by which a phone app can tell a revocation from a lost
        // connection.
        EXPECT_EQ(s.disconnected,
                  std::make_pair(std::string("this iPhone is not paired with the Mac"), true));
        EXPECT_EQ(s.devicesDisconnected, std::vector<std::string>{phone});
    }

    agent.stop();
    // Checked straight after stop returns, without a wait, so this form of stop must have removed
    // the file by then.
    EXPECT_FALSE(fs::exists(hookJson()));
}

// Quitting while a phone's prompt is being typed: the stop cuts the phone at once, but the prompt
// holds the extras handler until the main thread has typed it. The report waits for that, and the
// main thread, serving its work meanwhile, is not stuck behind it.
TEST_F(EndToEnd, StopReportsOnlyOnceTheCoreFreedEveryCallbackObjectWhileThePromptIsTyped) {
    // Declared first and so destroyed last among the locals, because the Typist and the stop
    // callback both refer to it.
    MainThread main;
    const auto typed = std::make_shared<std::atomic<bool>>(false);
    // Three separate objects here, not one shared recorder, so that the release of each role can
    // be seen.
    auto listener = std::make_shared<Recorder>();
    auto media = std::make_shared<Recorder>();
    auto typist = std::make_shared<Typist>(main, typed);
    // Held by the core alone from now on.
    const std::weak_ptr<Recorder> listenerHeld = listener;
    const std::weak_ptr<Recorder> mediaHeld = media;
    const std::weak_ptr<Typist> typistHeld = typist;
    // Moving the pointers in leaves the test without strong references, so the weak ones expire
    // exactly when the core lets go. The agent is held by unique_ptr so that the test can destroy
    // it before the report comes.
    auto agent = std::make_unique<VeskAgent>(generateIdentity(), "Studio", "1.0",
                                             std::vector<PairedDeviceRecord>{}, std::move(listener),
                                             std::move(media), std::move(typist));
    agent->start(0);
    const PairingQr qr = parsePairingQr(agent->openPairing("studio"));

    // Belongs to the client and stays with the test, so it plays no part in what the agent's stop
    // has to free.
    const auto phone = std::make_shared<Recorder>();
    const VeskClient client(generateIdentity(), "Anna's phone", "2.0");
    const auto connection = client.connect(qr.spki, {"127.0.0.1"}, qr.port, qr.token, phone);
    const auto hook = nlohmann::json::parse(std::ifstream(hookJson()));
    const nlohmann::json start = {{"session_id", SESSION},
                                  {"hook_event_name", "SessionStart"},
                                  {"cwd", "/home/dev/src/webshop"},
                                  {"transcript_path", placeTranscript().string()}};
    EXPECT_EQ(post(hook.at("port").get<std::uint16_t>(), hook.at("token").get<std::string>(),
                   "/v1/event", start.dump())
                  .status,
              204);
    // The prompt needs a session the agent already knows, so this waits until one has appeared on
    // the phone.
    ASSERT_TRUE(phone->waitUntil([](const Seen& s) {
        return s.connected && !s.sessions.empty() && !s.sessions.back().empty();
    }));
    connection->sendPrompt(SESSION, "run the tests");
    // Work in the queue proves that the core is inside Typist::sendPrompt and blocked there, since
    // nothing has been served yet.
    ASSERT_TRUE(main.waitForWork());

    // Shared between the test and the callback. `reported` is atomic because the test reads it
    // without the lock; everyObjectGone is a plain bool since it is written before `reported` is
    // set and read after that has been seen.
    struct Release {
        std::atomic<bool> reported = false;
        bool everyObjectGone = false;
    };
    const auto release = std::make_shared<Release>();
    // This form of stop takes a callback and returns without waiting for it. If it waited, it
    // would block the very thread the prompt needs. Capturing the weak pointers by copy does not
    // keep the objects alive.
    agent->stop([release, &main, listenerHeld, mediaHeld, typistHeld] {
        release->everyObjectGone =
            listenerHeld.expired() && mediaHeld.expired() && typistHeld.expired();
        // Set through wake and not directly, so that the serving thread is woken. It must come
        // last, because the test may finish as soon as it sees the flag.
        main.wake([&] { release->reported = true; });
    });
    // Destroying the agent while the stop is still under way must not lose the report.
    agent.reset();
    EXPECT_FALSE(release->reported);  // the prompt still holds the extras handler
    EXPECT_FALSE(*typed);

    // Serving runs the queued prompt, which releases the core's blocked thread; the handler can
    // then be freed and the callback sets `reported`, which ends this loop.
    ASSERT_TRUE(main.serveUntil([&] { return release->reported.load(); }));
    EXPECT_TRUE(*typed);
    EXPECT_TRUE(release->everyObjectGone);
}

// Provokes failures in the agent, the pairing parser, the port and the identity, and checks that
// they reach the app as VeskError values with the right kind.
TEST_F(EndToEnd, DeclaredFailuresAreThrownAsVeskErrors) {
    const auto recorder = std::make_shared<Recorder>();
    const IdentityRecord identity = generateIdentity();
    // Not started before the first check, which depends on that: opening the pairing window needs
    // a running agent.
    const VeskAgent agent(identity, "Studio", "1.0", {}, recorder, recorder, recorder);
    EXPECT_EQ(agent.pairingTtlSeconds(), 120u);

    // Turns a throw into a value to compare. An empty result means that the call succeeded and is
    // unequal to any VeskError; an exception of another type passes through and fails the test.
    const auto thrown = [](const std::function<void()>& call) -> std::optional<VeskError> {
        try {
            call();
        } catch (const VeskError& e) {
            return e;
        }
        return std::nullopt;
    };
    EXPECT_EQ(thrown([&] { agent.openPairing("studio"); }),
              VeskError::invalid("agent is not running"));
    EXPECT_EQ(thrown([] { parsePairingQr("{}"); }),
              VeskError::invalid("This is not a Brindlex pairing code."));

    // A port taken on the loopback address, where this build's agent listens.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind choose a free one, so the test does not depend on a fixed number.
    // getsockname then fills in which port it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is converted back from network order before start is asked to take it while the
    // other socket still listens.
    const auto busy = thrown([&] { agent.start(ntohs(address.sin_port)); });
    ::close(taken);
    ASSERT_TRUE(busy.has_value());
    // The kind is what an app can branch on, so the message text is left open here.
    EXPECT_EQ(busy->kind(), VeskError::Kind::Network);

    // A key that belongs to another certificate: no agent is made.
    IdentityRecord mixed = identity;
    // The certificate now comes from the first identity and the private key from a second one, so
    // the two do not belong together.
    mixed.keyPkcs8 = generateIdentity().keyPkcs8;
    const auto refused =
        thrown([&] { VeskAgent(mixed, "Studio", "1.0", {}, recorder, recorder, recorder); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind(), VeskError::Kind::Invalid);

    EXPECT_EQ(bonjourServiceType(), "_vesk._tcp");
    EXPECT_EQ(protocolVersion(), 1u);
}

// Walks the state from notInstalled to installed and back. The state depends on the helper path
// passed in: with the hooks installed for one path, asking about another gives outdated, which
// tells the app to install again after it has moved.
TEST_F(EndToEnd, InstallsAndRemovesTheClaudeCodeHooks) {
    const auto recorder = std::make_shared<Recorder>();
    const VeskAgent agent(generateIdentity(), "Studio", "1.0", {}, recorder, recorder, recorder);
    const std::string helper = "/Applications/Brindlex.app/Contents/Helpers/brindlex-hook";
    EXPECT_EQ(agent.claudeHooksState(helper), ClaudeHooksState::notInstalled);
    agent.installClaudeHooks(helper);
    EXPECT_EQ(agent.claudeHooksState(helper), ClaudeHooksState::installed);
    EXPECT_EQ(agent.claudeHooksState("/elsewhere/Brindlex.app/Contents/Helpers/brindlex-hook"),
              ClaudeHooksState::outdated);
    // Needs no helper path, so hooks can be removed without knowing which path they were installed
    // for.
    agent.uninstallClaudeHooks();
    EXPECT_EQ(agent.claudeHooksState(helper), ClaudeHooksState::notInstalled);
}

}  // namespace
}  // namespace veskcore

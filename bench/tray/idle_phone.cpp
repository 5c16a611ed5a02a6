// A phone for bench/tray/run.sh and bench/wayland/gnome.sh: paired with the app through the
// app's own keychain items, then connected over loopback, where it sits as a phone on the desk
// does, its screen off, or sends remote input as a person's thumbs do.
//
//   brindlex-idle-phone pair      while the app is stopped: makes the phone's identity (kept in a
//                                 keychain item of its own) and puts it in the app's paired list
//   brindlex-idle-phone connect   while the app runs: connects to the port in the app's settings,
//                                 prints "connected" once the app has welcomed it, and stays
//                                 until a signal ends it
//   brindlex-idle-phone input [--stay] EVENT...
//                                 while the app runs: connects, sends the events one after the
//                                 other without waiting, as the phone's touch pad does, then
//                                 leaves, or with --stay prints "sent" and stays until a signal
//                                 ends it; each EVENT is text=TEXT, key=NAME, click=left|right,
//                                 press=left|right (the button held down), scroll=DX,DY or
//                                 move=DX,DY

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/settings_defaults.hpp>
#include <veskcore/client_listener.hpp>
#include <veskcore/free_functions.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/vesk_client.hpp>

namespace {

constexpr std::string_view phoneService = "org.brindlex.bench-phone";

template <class T>
T orExit(vesk::expected<T, veskcore::SecureStore::StoreError> value, const char* what) {
    if (!value) {
        std::fprintf(stderr, "brindlex-idle-phone: %s: %s\n", what,
                     value.error().message().c_str());
        std::exit(1);
    }
    return std::move(*value);
}

veskcore::IdentityRecord phoneIdentity() {
    return orExit(veskcore::SecureStore(std::string(phoneService)).loadOrCreateIdentity([] {
        return veskcore::generateIdentity();
    }),
                  "phone identity");
}

// Takes in whatever the app sends, as the phone's app does, and notes only the welcome and the
// end.
class Listener final : public veskcore::ClientListener {
  public:
    void connected(std::string, bool) override { report(true); }
    void disconnected(std::string reason, bool) override {
        std::fprintf(stderr, "brindlex-idle-phone: disconnected: %s\n", reason.c_str());
        report(false);
    }
    void metrics(veskcore::Metrics) override {}
    void sessions(std::vector<veskcore::SessionRecord>) override {}
    void approvalRequested(veskcore::ApprovalRecord) override {}
    void approvalResolved(std::string, veskcore::ApprovalOutcomeRecord) override {}
    void media(veskcore::MediaStateRecord) override {}
    void mediaArtwork(std::string, veskcore::Bytes) override {}
    void widget(std::string, std::string) override {}
    void layoutSet(std::string) override {}
    void mirror(bool, std::uint32_t) override {}
    void history(std::string, std::vector<veskcore::HistoryItemRecord>) override {}
    void promptResult(std::string, bool, std::optional<std::string>) override {}

    // Whether the app welcomed the phone; false once it is gone.
    bool welcomed() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answered_; });
        return connected_;
    }

  private:
    void report(bool connected) {
        std::lock_guard lock(mutex_);
        answered_ = true;
        connected_ = connected;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool connected_ = false;
};

int pair() {
    const veskcore::SecureStore app{std::string(brindlex::bundleIdentifier)};
    const auto identity = phoneIdentity();
    const std::vector<veskcore::PairedDeviceRecord> paired{{identity.spki, "Bench phone"}};
    if (const auto stored = app.set(paired, "paired"); !stored) {
        std::fprintf(stderr, "brindlex-idle-phone: paired list: %s\n",
                     stored.error().message().c_str());
        return 1;
    }
    return 0;
}

// The connection to the running app, welcomed, or the process ends.
std::shared_ptr<veskcore::ClientConnection> connectToApp() {
    const veskcore::SecureStore app{std::string(brindlex::bundleIdentifier)};
    const auto agent = orExit(app.value<veskcore::IdentityRecord>("identity"), "app identity");
    brindlex::SettingsDefaults defaults(brindlex::standardDefaultsFile());
    const brindlex::Settings settings(defaults);
    if (!agent || settings.agentPort() == 0) {
        std::fprintf(stderr, "brindlex-idle-phone: the app has not started yet\n");
        std::exit(1);
    }
    const veskcore::VeskClient client(phoneIdentity(), "Bench phone", "1.0");
    const auto listener = std::make_shared<Listener>();
    auto connection =
        client.connect(agent->spki, {"127.0.0.1"}, settings.agentPort(), std::nullopt, listener);
    if (!listener->welcomed()) {
        std::exit(1);
    }
    return connection;
}

int connect() {
    const auto connection = connectToApp();
    std::printf("connected\n");
    std::fflush(stdout);
    while (true) {
        ::pause();  // until a signal ends it
    }
}

std::optional<veskcore::InputEventRecord> inputEvent(std::string_view argument) {
    using Record = veskcore::InputEventRecord;
    const auto equals = argument.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view kind = argument.substr(0, equals);
    const std::string value(argument.substr(equals + 1));
    double dx = 0;
    double dy = 0;
    const bool pair = std::sscanf(value.c_str(), "%lf,%lf", &dx, &dy) == 2;
    if (kind == "text") {
        return Record{Record::Text{value}};
    }
    if (kind == "key") {
        return Record{Record::Key{value, {}}};
    }
    if (kind == "click" && (value == "left" || value == "right")) {
        return Record{Record::Click{value == "right", 1}};
    }
    if (kind == "press" && (value == "left" || value == "right")) {
        return Record{Record::Button{value == "right", true}};
    }
    if (kind == "scroll" && pair) {
        return Record{Record::Scroll{dx, dy}};
    }
    if (kind == "move" && pair) {
        return Record{Record::Move{dx, dy}};
    }
    return std::nullopt;
}

int input(std::vector<std::string_view> arguments) {
    const bool stay = !arguments.empty() && arguments.front() == "--stay";
    if (stay) {
        arguments.erase(arguments.begin());
    }
    std::vector<veskcore::InputEventRecord> events;
    for (const std::string_view argument : arguments) {
        const auto event = inputEvent(argument);
        if (!event) {
            std::fprintf(stderr, "brindlex-idle-phone: not an input event: %.*s\n",
                         static_cast<int>(argument.size()), argument.data());
            return 2;
        }
        events.push_back(*event);
    }
    const auto connection = connectToApp();
    for (const auto& event : events) {
        connection->sendInput(event);
    }
    // The commands leave on the core's thread; a moment lets the last of them go before the
    // connection ends.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (stay) {
        std::printf("sent\n");
        std::fflush(stdout);
        while (true) {
            ::pause();  // until a signal ends it, as a phone that drops
        }
    }
    connection->cancel();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc == 2 ? argv[1] : "";
    if (command == "pair") {
        return pair();
    }
    if (command == "connect") {
        return connect();
    }
    if (argc >= 2 && std::string_view(argv[1]) == "input") {
        return input(std::vector<std::string_view>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "usage: brindlex-idle-phone pair | connect | input [--stay] EVENT...\n");
    return 2;
}

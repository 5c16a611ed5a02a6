// A phone for bench/tray/run.sh: paired with the app through the app's own keychain items, then
// connected over loopback, where it sits as a phone on the desk does, its screen off.
//
//   brindlex-idle-phone pair      while the app is stopped: makes the phone's identity (kept in a
//                                 keychain item of its own) and puts it in the app's paired list
//   brindlex-idle-phone connect   while the app runs: connects to the port in the app's settings,
//                                 prints "connected" once the app has welcomed it, and stays
//                                 until a signal ends it

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

int connect() {
    const veskcore::SecureStore app{std::string(brindlex::bundleIdentifier)};
    const auto agent = orExit(app.value<veskcore::IdentityRecord>("identity"), "app identity");
    brindlex::SettingsDefaults defaults(brindlex::standardDefaultsFile());
    const brindlex::Settings settings(defaults);
    if (!agent || settings.agentPort() == 0) {
        std::fprintf(stderr, "brindlex-idle-phone: the app has not started yet\n");
        return 1;
    }
    const veskcore::VeskClient client(phoneIdentity(), "Bench phone", "1.0");
    const auto listener = std::make_shared<Listener>();
    const auto connection =
        client.connect(agent->spki, {"127.0.0.1"}, settings.agentPort(), std::nullopt, listener);
    if (!listener->welcomed()) {
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    while (true) {
        ::pause();  // until a signal ends it
    }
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
    std::fprintf(stderr, "usage: brindlex-idle-phone pair | connect\n");
    return 2;
}

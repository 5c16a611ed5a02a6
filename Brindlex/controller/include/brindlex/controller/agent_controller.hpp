#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QImage>
#include <QObject>

#include <brindlex/controller/agent_core.hpp>
#include <brindlex/controller/app_bundle.hpp>
#include <brindlex/controller/mirror_info.hpp>
#include <brindlex/controller/observed.hpp>
#include <brindlex/platform/bonjour_advertiser.hpp>
#include <brindlex/platform/login_item.hpp>
#include <brindlex/platform/user_defaults.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/service-interfaces/media_service.hpp>
#include <vesk/expected.hpp>
#include <veskcore/layout.hpp>
#include <veskcore/records.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/vesk_agent.hpp>

namespace brindlex {

class PictureBudget;

// The key of a tile's pictures: its id in upper case, "-", its width, "x" and its height. A
// resized tile gets a new key, so a picture of the old size never stands for the new one.
std::string tileKey(const veskcore::Tile& tile);

// The app's one observable state: it owns the core agent, the two Mac services, the Bonjour
// advertisement and the keychain store, and starts them all while it is being made. The menu and
// the windows read its observed fields, write its three switches and call its operations. Lives
// on the main thread and is used only there; everything the core and the services hand it
// arrives there through callbacks that hold it weakly.
class AgentController final : public QObject {
    Q_OBJECT

  public:
    struct Running {
        std::uint16_t port;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Failed {
        std::string message;  // shown to the user
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Starting {
        friend bool operator==(const Starting&, const Starting&) = default;
    };
    using Status = std::variant<Running, Failed, Starting>;

    // The pairing code on show. The text holds a one-time token: it is shown, never kept or
    // logged.
    struct PairingSession {
        std::string qrText;
        std::chrono::system_clock::time_point expiresAt;
        friend bool operator==(const PairingSession&, const PairingSession&) = default;
    };

    // Tile key → picture.
    using Pictures = std::map<std::string, QImage>;

    using Advertise = std::function<std::unique_ptr<Advertisement>(
        std::string_view name, std::string_view type, std::uint16_t port)>;

    // What the controller stands on, so that tests can put doubles in each place.
    struct Dependencies {
        std::shared_ptr<AgentCore> core;
        veskcore::SecureStore store;
        UserDefaults& defaults;
        std::unique_ptr<LoginItem> loginItem;
        // Made but not started: the controller wires and starts them once the agent runs.
        std::shared_ptr<MediaService> media;
        std::shared_ptr<ExtrasService> extras;
        Advertise advertise;
        AppBundle bundle;
        // The computer's name for the phones; empty reads as "Mac".
        std::string hostName;
    };

    // The real system: the core through its bindings, the keychain, the standard user defaults,
    // the autostart entry, Bonjour, the running bundle and the host name, with the app's services.
    static Dependencies systemDependencies(std::shared_ptr<MediaService> media,
                                           std::shared_ptr<ExtrasService> extras);

    // Sets the initial state and runs the start sequence; failures end up in `status`.
    explicit AgentController(Dependencies dependencies, QObject* parent = nullptr);
    ~AgentController() override;

    // Observed fields.
    const Observed<Status>& status() const { return status_; }
    // In stored order, a newly paired phone last.
    const Observed<std::vector<veskcore::PairedDeviceRecord>>& pairedDevices() const {
        return pairedDevices_;
    }
    // The spki of every phone connected now.
    const Observed<std::set<std::string>>& connected() const { return connected_; }
    const Observed<std::optional<PairingSession>>& pairing() const { return pairing_; }
    // The phone that paired while the current code was shown.
    const Observed<std::optional<std::string>>& lastPairedName() const { return lastPairedName_; }
    const Observed<veskcore::ClaudeHooksState>& claudeHooks() const { return claudeHooks_; }
    const Observed<std::optional<std::string>>& claudeError() const { return claudeError_; }
    const Observed<bool>& remoteInput() const { return remoteInput_; }
    const Observed<bool>& phonePrompts() const { return phonePrompts_; }
    const Observed<bool>& launchAtLogin() const { return launchAtLogin_; }
    // Per phone (spki): its tile pages, its mirror's last frame geometry, the tile pictures cut
    // from mirror frames and those the phone rendered itself.
    const Observed<std::map<std::string, std::vector<veskcore::LayoutPage>>>& phoneLayouts() const {
        return phoneLayouts_;
    }
    const Observed<std::map<std::string, MirrorInfo>>& mirrorInfo() const { return mirrorInfo_; }
    const Observed<std::map<std::string, Pictures>>& tileShots() const { return tileShots_; }
    const Observed<std::map<std::string, Pictures>>& renderedShots() const {
        return renderedShots_;
    }

    // The switches: each write stores the value, notifies as usual, then runs its side effect,
    // also when the value did not change.
    void setRemoteInput(bool on);
    void setPhonePrompts(bool on);
    // Registers or unregisters the login item; a refusal settles the switch at the registration's
    // real state.
    void setLaunchAtLogin(bool on);

    // Fields that are not observed. The agent exists only after a successful start.
    const std::shared_ptr<veskcore::VeskAgentProtocol>& agent() const { return agent_; }
    MediaService& media() const { return *media_; }
    ExtrasService& extras() const { return *extras_; }
    const Advertisement* advertiser() const { return advertiser_.get(); }
    const veskcore::SecureStore& store() const { return store_; }
    // The Bonjour instance name; empty until the start sequence reads it.
    const std::string& instance() const { return instance_; }

    // The instance name from the keychain item "instance", or a new "brindlex-" and 8 hexadecimal
    // digits, stored there, when the item is missing or not UTF-8.
    vesk::expected<std::string, veskcore::SecureStore::StoreError> instanceName() const;
    // The bundle's version, or "0".
    static std::string appVersion(const AppBundle& bundle);

    // Pairing and paired phones.
    // Opens a new pairing code, replacing one on show; nothing without an agent.
    void startPairing();
    // The pairing window's withdrawal of a code still on show: the core's window closes, so the
    // token stops working, and `pairing` becomes absent. Nothing when no code is on show.
    void withdrawPairing();
    // Forgets a phone: the core cuts its connection, the keychain forgets it.
    void removeDevice(const std::string& spki);
    // The phone's name, or "iPhone" for a phone not paired.
    std::string deviceName(std::string_view spki) const;
    // Writes `pairedDevices` to the keychain item "paired".
    void savePaired();
    // The core's reports, through ListenerBridge.
    void handlePaired(const std::string& spki, const std::string& name);
    void handleConnected(const std::string& spki);
    void handleDisconnected(const std::string& spki);
    void handlePairingClosed();

    // Claude Code's hooks; nothing without an agent.
    // Re-reads their state; with `autoRepair`, rewrites hooks that name another copy of the app.
    void refreshClaudeHooks(bool autoRepair);
    void connectClaudeHooks();
    void disconnectClaudeHooks();

    // What the phone sends for the layout editor, from the extras service on the main thread.
    // A layout that does not decode is dropped.
    void receiveLayout(const std::string& spki, const std::string& layoutJson);
    // Records the frame's geometry, then cuts one picture per tile of the frame's page when the
    // phone's pages hold that page. A phone's pictures, cut and rendered together, are kept
    // within a budget that lets the least recently stored go first. Pictures of a phone whose
    // mirror was stopped, and not asked for since, were on their way before the stop: dropped.
    void receiveMirror(const std::string& spki, const veskcore::MirrorFrameRecord& frame,
                       const QImage& picture);
    void receiveTileShot(const std::string& spki, const std::string& key, const QImage& picture);

    // The layout editor's side: stores the edited pages as the phone's, then sends them to it.
    void sendLayout(const std::vector<veskcore::LayoutPage>& pages, const std::string& spki);
    // Starts or moves (`active`) or stops the phone's mirror. Stopping forgets its geometry and
    // its pictures, which only the editor shows; they come again with the next mirror.
    void setMirror(const std::string& spki, bool active, std::int64_t page);

  private:
    void start();
    std::uint16_t startAgent(const veskcore::VeskAgentProtocol& agent) const;
    void connectServices();
    std::string hookCommand() const;
    void fail(std::string message);

    // Observed, in the order the views know them.
    Observed<Status> status_{Starting{}};
    Observed<std::vector<veskcore::PairedDeviceRecord>> pairedDevices_;
    Observed<std::set<std::string>> connected_;
    Observed<std::optional<PairingSession>> pairing_;
    Observed<std::optional<std::string>> lastPairedName_;
    Observed<veskcore::ClaudeHooksState> claudeHooks_{veskcore::ClaudeHooksState::notInstalled};
    Observed<std::optional<std::string>> claudeError_;
    Observed<bool> remoteInput_;
    Observed<bool> phonePrompts_;
    Observed<bool> launchAtLogin_;
    Observed<std::map<std::string, std::vector<veskcore::LayoutPage>>> phoneLayouts_;
    Observed<std::map<std::string, MirrorInfo>> mirrorInfo_;
    Observed<std::map<std::string, Pictures>> tileShots_;
    Observed<std::map<std::string, Pictures>> renderedShots_;

    std::shared_ptr<veskcore::VeskAgentProtocol> agent_;
    std::shared_ptr<MediaService> media_;
    std::shared_ptr<ExtrasService> extras_;
    std::unique_ptr<Advertisement> advertiser_;
    veskcore::SecureStore store_;
    std::string instance_;

    std::shared_ptr<AgentCore> core_;
    UserDefaults& defaults_;
    std::unique_ptr<LoginItem> loginItem_;
    Advertise advertise_;
    AppBundle bundle_;
    std::string hostName_;

    std::unique_ptr<PictureBudget> pictureBudget_;
    // Phones whose mirror was stopped and not asked for since.
    std::set<std::string> mirrorsStopped_;
};

}  // namespace brindlex

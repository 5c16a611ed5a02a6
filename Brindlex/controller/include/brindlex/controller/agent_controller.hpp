#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <QObject>

#include <brindlex/controller/agent_core.hpp>
#include <brindlex/controller/app_bundle.hpp>
#include <brindlex/controller/claude_hooks.hpp>
#include <brindlex/controller/observed.hpp>
#include <brindlex/controller/pairing.hpp>
#include <brindlex/controller/phone_layouts.hpp>
#include <brindlex/controller/switches.hpp>
#include <brindlex/desktop/advertisement.hpp>
#include <brindlex/desktop/login_item.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/test_access.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/service-interfaces/media_service.hpp>
#include <brindlex/service-interfaces/remote_input_control.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>
#include <vesk/expected.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/vesk_agent.hpp>

namespace brindlex {

// The agent's lifecycle: it owns the core agent, the two services, the Bonjour advertisement and
// the keychain store, and starts them all once asked to. The app's observable state lies
// in its parts, each with its own observed fields: the phone layouts, the pairing, Claude Code's
// hooks and the switches; each view takes the part it shows. The parts own what they stand on,
// and are handed the agent while it runs. Lives on the main thread and is used only there;
// everything the core and the services hand it arrives there through callbacks that hold it
// weakly.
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

    using Advertise = std::function<std::unique_ptr<Advertisement>(
        std::string_view name, std::string_view type, std::uint16_t port)>;

    // What the controller stands on; the app gives the system's own, tests doubles.
    struct Dependencies {
        std::shared_ptr<AgentCore> core;
        veskcore::SecureStore store;
        Settings& settings;
        // The main thread's queue, where the core's calls to the listener go.
        DispatchQueue& main;
        std::unique_ptr<LoginItem> loginItem;
        // Made but not started: the controller wires and starts them once the agent runs.
        std::shared_ptr<MediaService> media;
        std::shared_ptr<ExtrasService> extras;
        // What the switches and the end of a phone's connection change; each outlives the
        // controller.
        RemoteInputControl& remoteInput;
        SwitchTiles& switchTiles;
        Advertise advertise;
        AppBundle bundle;
        // The computer's name for the phones; empty reads as "Linux computer".
        std::string hostName;
    };

    // Sets the initial state: `status` is Starting until `start`.
    explicit AgentController(Dependencies dependencies, QObject* parent = nullptr);
    ~AgentController() override;

    // At quit: ends the advertisement, stops the agent and lets go of it, so that no phone
    // reaches the services any more. `released` runs once the core has let go of the services
    // too, on whichever thread lets go last; until then a phone's prompt may still be typed on
    // the main thread, which keeps serving its queue. At once when no agent runs.
    void stop(std::function<void()> released);
    // Once: runs the start sequence (the keychain, the agent, the advertisement, the services);
    // failures end up in `status`. Made apart from the object so that the app can show itself
    // first, as the keychain and the agent may take a while.
    void start();

    // Observed.
    const Observed<Status>& status() const { return status_; }

    // The parts.
    Pairing& pairing() { return pairing_; }
    const Pairing& pairing() const { return pairing_; }
    ClaudeHooks& claudeHooks() { return claudeHooks_; }
    Switches& switches() { return switches_; }
    PhoneLayouts& phoneLayouts() { return phoneLayouts_; }

    // The bundle's version, or "0".
    static std::string appVersion(const AppBundle& bundle);

  private:
    friend struct TestAccess<AgentController>;

    std::uint16_t startAgent(const veskcore::VeskAgentProtocol& agent) const;
    void connectServices();
    void fail(std::string message);
    // The parts hold the running agent too: they let go of it wherever the controller does, so
    // that it never outlives the controller's hold.
    void attachParts();
    void detachParts();
    // The instance name from the keychain item "instance", or a new "brindlex-" and 8 hexadecimal
    // digits, stored there, when the item is missing or not UTF-8.
    vesk::expected<std::string, veskcore::SecureStore::StoreError> instanceName() const;

    // The agent exists only after a successful start; the Bonjour instance name is empty until
    // the start sequence reads it.
    veskcore::SecureStore store_;
    std::string instance_;
    std::shared_ptr<veskcore::VeskAgentProtocol> agent_;

    Observed<Status> status_{Starting{}};
    Pairing pairing_;
    ClaudeHooks claudeHooks_;
    Switches switches_;
    PhoneLayouts phoneLayouts_;

    std::shared_ptr<MediaService> media_;
    std::shared_ptr<ExtrasService> extras_;
    RemoteInputControl& remoteInput_;
    std::unique_ptr<Advertisement> advertiser_;  // only after a successful start
    std::shared_ptr<AgentCore> core_;
    Settings& settings_;
    DispatchQueue& main_;
    Advertise advertise_;
    AppBundle bundle_;
    std::string hostName_;
};

}  // namespace brindlex

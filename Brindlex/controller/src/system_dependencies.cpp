/*
 * Assembles the controller's dependencies from the real desktop: the secret store, the user
 * defaults, the autostart entry, the Bonjour advertiser, the running bundle and the host name.
 * Only the media and extras services come from the caller, whose pointers are moved in.
 */
#include <brindlex/controller/agent_controller.hpp>

#include <QSysInfo>

#include <brindlex/autostart/autostart_login_item.hpp>
#include <brindlex/bonjour/bonjour_advertiser.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/settings_defaults.hpp>

namespace brindlex {

AgentController::Dependencies AgentController::systemDependencies(
    std::shared_ptr<MediaService> media, std::shared_ptr<ExtrasService> extras) {
    // Designated initializers have to keep the order in which the struct declares its members, so
    // a new dependency goes in at its declared position.
    return {
        .core = bindingsCore(),
        .store = veskcore::SecureStore(std::string(bundleIdentifier)),
        .defaults = standardUserDefaults(),
        .loginItem = std::make_unique<AutostartLoginItem>(runningExecutable().string()),
        .media = std::move(media),
        .extras = std::move(extras),
        .advertise = [](std::string_view name, std::string_view type,
                        std::uint16_t port) -> std::unique_ptr<Advertisement> {
            // Advertising is handed over as a function because name, type and port are known only
            // when the controller calls it.
            return BonjourAdvertiser::create(name, type, port);
        },
        .bundle = mainBundle(),
        .hostName = QSysInfo::machineHostName().toStdString(),
    };
}

}  // namespace brindlex

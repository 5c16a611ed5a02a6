#include <brindlex/media/player_platform.hpp>

namespace brindlex {

ApplicationNames workspaceApplicationNames(const Workspace& workspace) {
    return [&workspace](std::string_view bundleIdentifier) -> std::optional<std::string> {
        const auto url = workspace.urlForApplication(bundleIdentifier);
        return url ? std::optional(workspace.displayName(*url)) : std::nullopt;
    };
}

RunningApplications& systemRunningApplications() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static auto* const applications = new NoRunningApplications;
    return *applications;
}

PlayerNotifications& systemPlayerNotifications() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static auto* const notifications = new SilentPlayerNotifications;
    return *notifications;
}

ArtworkDownloader& systemArtworkDownloader() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static auto* const downloader = new UnavailableArtworkDownloader;
    return *downloader;
}

}  // namespace brindlex

/*
 * Supplies the scripted players' platform services: shared process-wide objects that report no
 * players, notifications or artwork, and a lookup from bundle identifier to display name.
 */
#include <brindlex/media/player_platform.hpp>
#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

// The returned function keeps a reference to the workspace, which must outlive it.
ApplicationNames workspaceApplicationNames(const Workspace& workspace) {
    return [&workspace](std::string_view bundleIdentifier) -> std::optional<std::string> {
        const auto url = workspace.urlForApplication(bundleIdentifier);
        return url ? std::optional(workspace.displayName(*url)) : std::nullopt;
    };
}

RunningApplications& systemRunningApplications() {
    return neverDestroyed<NoRunningApplications>();
}

PlayerNotifications& systemPlayerNotifications() {
    return neverDestroyed<SilentPlayerNotifications>();
}

ArtworkDownloader& systemArtworkDownloader() {
    return neverDestroyed<UnavailableArtworkDownloader>();
}

}  // namespace brindlex

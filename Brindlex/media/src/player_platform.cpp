#include <brindlex/media/player_platform.hpp>

namespace brindlex {

RunningApplications& systemRunningApplications() {
    static NoRunningApplications applications;
    return applications;
}

PlayerNotifications& systemPlayerNotifications() {
    static SilentPlayerNotifications notifications;
    return notifications;
}

ArtworkDownloader& systemArtworkDownloader() {
    static UnavailableArtworkDownloader downloader;
    return downloader;
}

}  // namespace brindlex

#include <brindlex/tiles-launcher/launcher_publisher.hpp>

#include <utility>

namespace brindlex {

namespace {

using nlohmann::json;

constexpr std::size_t launcherLimit = 24;

// A whole list's icons, asked side by side. The reader's line is shared with the artwork and the
// phone's pictures: however many publications come while icons take the reader its whole
// deadline, the launcher keeps no more than these in it.
constexpr std::size_t iconsAtOnce = launcherLimit;

}  // namespace

LauncherPublisher::LauncherPublisher(Settings& settings, Workspace& workspace,
                                     PictureReader& pictures, const TileQueues& on)
    : settings_(settings),
      workspace_(workspace),
      pictures_(pictures),
      queue_(on.queue),
      tiles_(on.tiles),
      allowedActionsChanged_(on.allowedActionsChanged),
      inbox_(std::make_shared<Inbox<LauncherPublisher>>(*this, on.queue)) {}

// Also when it goes unstopped: an answer that comes later must not find it.
LauncherPublisher::~LauncherPublisher() {
    inbox_->close();
}

std::vector<std::string> LauncherPublisher::allowedActions() const {
    std::vector<std::string> names;
    for (const auto& id : apps()) {
        names.push_back("launch:" + id);
    }
    return names;
}

void LauncherPublisher::perform(const std::string& /*name*/,
                                const std::optional<std::string>& argument) {
    if (!argument) {
        return;
    }
    if (const auto url = workspace_.urlForApplication(*argument)) {
        workspace_.openApplication(*url);
    }
}

void LauncherPublisher::stop() {
    inbox_->close();
}

void LauncherPublisher::setLauncherApps(std::vector<std::string> bundleIdentifiers) {
    if (bundleIdentifiers.size() > launcherLimit) {
        bundleIdentifiers.resize(launcherLimit);
    }
    settings_.setLauncherApps(bundleIdentifiers);
    allowedActionsChanged_();
    publishOnQueue();
}

void LauncherPublisher::publishOnQueue() {
    queue_.async([this] { publishLauncher(); });
}

void LauncherPublisher::publishLauncher() {
    ++publication_;
    // The icons of an earlier publication that are still to be asked for never will be: the list
    // they were for is gone.
    waiting_.clear();
    json apps = json::array();
    for (auto& id : this->apps()) {
        const auto url = workspace_.urlForApplication(id);
        if (!url) {
            continue;
        }
        apps.push_back({{"id", id}, {"name", withoutAppExtensions(workspace_.displayName(*url))}});
        if (auto request = iconRequest(*url, 40)) {
            waiting_.push_back({std::move(id), std::move(*request)});
        }
    }
    // The list goes first, as it does to a phone that connects (the core sends it the stored
    // tiles in the order of their keys): a phone takes an entry whose icon comes later, as one
    // whose icon cannot be drawn at all.
    tiles_.publish(tileKey(veskcore::TileKind::launcher), {{"apps", std::move(apps)}});
    drawIcons();
}

void LauncherPublisher::drawIcons() {
    if (!inbox_->open()) {
        waiting_.clear();
        return;
    }
    while (drawing_ < iconsAtOnce && !waiting_.empty()) {
        Icon icon = std::move(waiting_.front());
        waiting_.pop_front();
        ++drawing_;
        // Answered here at once when the reader has stopped or its line is full: the answer still
        // comes back through the queue, after this.
        pictures_.read(std::move(icon.request), [inbox = inbox_, publication = publication_,
                                                 id = std::move(icon.id)](
                                                    PictureAnswer answer) mutable {
            inbox->post([publication, id = std::move(id), answer = std::move(answer)](
                            LauncherPublisher& self) { self.iconDrawn(publication, id, answer); });
        });
    }
}

void LauncherPublisher::iconDrawn(std::uint64_t publication, const std::string& id,
                                  const PictureAnswer& answer) {
    --drawing_;
    // A later publication asks again for the icons of the apps it lists; after the stop, nothing
    // more is published.
    if (publication == publication_ && answer.outcome == PictureOutcome::picture &&
        inbox_->open()) {
        tiles_.publish(tileKey(veskcore::TileKind::launcher) + ".icon." + id,
                       {{"png_b64", answer.encoded.toBase64().toStdString()}});
    }
    drawIcons();
}

std::optional<PictureRequest> LauncherPublisher::iconRequest(const std::string& url,
                                                             int size) const {
    const int pixels = size * 2;
    auto file = workspace_.iconFile(url, pixels);
    if (!file) {
        return std::nullopt;
    }
    PictureRequest request;
    request.file = std::move(*file);
    request.shape = PictureShape::icon;
    request.side = pixels;
    request.output = PictureOutput::png;
    return request;
}

std::vector<std::string> LauncherPublisher::apps() const {
    return settings_.launcherApps();
}

}  // namespace brindlex

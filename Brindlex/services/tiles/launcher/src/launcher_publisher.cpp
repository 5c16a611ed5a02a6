#include <brindlex/tiles-launcher/launcher_publisher.hpp>

#include <utility>

namespace brindlex {

namespace {

using nlohmann::json;

constexpr std::size_t launcherLimit = 24;

// A whole list's icons, asked side by side. The reader's line is shared with the artwork and the
// phone's pictures: however long the list stored, the launcher keeps no more than these in it.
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
    if (++due_ == 1) {
        publishDue();
    }
}

// A later list waits for the earlier one, so that the phone ends with the list stored last and
// the icons the reader drew for it, and a publication never has more than one list's icons in
// the reader's line.
void LauncherPublisher::publishDue() {
    while (due_ > 0 && inbox_->open()) {
        begin();
        if (drawing_ > 0) {
            return;  // the answer to its last icon publishes its list and goes on
        }
        publishList();
    }
}

void LauncherPublisher::begin() {
    list_ = json::array();
    for (auto& id : this->apps()) {
        const auto url = workspace_.urlForApplication(id);
        if (!url) {
            continue;
        }
        list_.push_back({{"id", id}, {"name", withoutAppExtensions(workspace_.displayName(*url))}});
        if (auto request = iconRequest(*url, 40)) {
            waiting_.push_back({std::move(id), std::move(*request)});
        }
    }
    drawIcons();
}

void LauncherPublisher::drawIcons() {
    while (drawing_ < iconsAtOnce && !waiting_.empty()) {
        Icon icon = std::move(waiting_.front());
        waiting_.pop_front();
        ++drawing_;
        // Answered here at once when the reader has stopped or its line is full: the answer still
        // comes back through the queue, after this.
        pictures_.read(std::move(icon.request), [inbox = inbox_, id = std::move(icon.id)](
                                                    PictureAnswer answer) mutable {
            inbox->post([id = std::move(id), answer = std::move(answer)](LauncherPublisher& self) {
                self.iconDrawn(id, answer);
            });
        });
    }
}

void LauncherPublisher::iconDrawn(const std::string& id, const PictureAnswer& answer) {
    // After the stop, nothing more is published and nothing more is asked for.
    if (!inbox_->open()) {
        return;
    }
    --drawing_;
    if (answer.outcome == PictureOutcome::picture) {
        tiles_.publish(tileKey(veskcore::TileKind::launcher) + ".icon." + id,
                       {{"png_b64", answer.encoded.toBase64().toStdString()}});
    }
    drawIcons();
    if (drawing_ == 0) {
        publishList();
        publishDue();
    }
}

void LauncherPublisher::publishList() {
    tiles_.publish(tileKey(veskcore::TileKind::launcher), {{"apps", std::exchange(list_, {})}});
    --due_;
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

#include <brindlex/tiles-launcher/launcher_publisher.hpp>

#include <utility>

namespace brindlex {

namespace {

using nlohmann::json;

constexpr std::size_t launcherLimit = 24;

}  // namespace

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
    struct Entry {
        std::string id;
        json item;
        std::optional<std::size_t> icon;  // its request's place
    };
    std::vector<Entry> entries;
    std::vector<PictureRequest> icons;
    for (auto& id : this->apps()) {
        const auto url = workspace_.urlForApplication(id);
        if (!url) {
            continue;
        }
        Entry entry{id,
                    json{{"id", id}, {"name", withoutAppExtensions(workspace_.displayName(*url))}},
                    std::nullopt};
        if (auto request = iconRequest(*url, 40)) {
            entry.icon = icons.size();
            icons.push_back(std::move(*request));
        }
        entries.push_back(std::move(entry));
    }
    const auto drawn = pictures_.read(std::move(icons));
    json apps = json::array();
    for (auto& entry : entries) {
        if (entry.icon && drawn[*entry.icon].outcome == PictureOutcome::picture) {
            tiles_.publish(tileKey(veskcore::TileKind::launcher) + ".icon." + entry.id,
                           {{"png_b64", drawn[*entry.icon].encoded.toBase64().toStdString()}});
        }
        apps.push_back(std::move(entry.item));
    }
    tiles_.publish(tileKey(veskcore::TileKind::launcher), {{"apps", std::move(apps)}});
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

#include <brindlex/editor/launcher_settings_view.hpp>

#include <algorithm>
#include <utility>

namespace brindlex {

LauncherSettingsView::LauncherSettingsView(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {}

std::vector<LauncherSettingsView::Row> LauncherSettingsView::rows() const {
    const Workspace& workspace = environment_.workspace;
    std::vector<Row> rows;
    rows.reserve(apps_.size());
    for (const std::string& id : apps_) {
        Row row{id, std::nullopt, std::nullopt};
        if (const auto url = workspace.urlForApplication(id)) {
            row.name = workspace.displayName(*url);
            // Sharp on screens of two pixels a point.
            row.iconFile = workspace.iconFile(*url, 2 * iconSide);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void LauncherSettingsView::load() {
    setApps(environment_.defaults.stringArray("launcherApps").value_or(std::vector<std::string>{}));
}

void LauncherSettingsView::addApps() {
    // The button is disabled then; a full list takes nothing more.
    if (!canAdd() || !environment_.choose) {
        return;
    }
    const auto chosen = environment_.choose();
    if (!chosen) {
        return;
    }
    std::vector<std::string> apps = apps_;
    for (const std::string& url : *chosen) {
        const auto id = environment_.workspace.bundleIdentifier(url);
        // Also drops a repeat within one choice.
        if (id && std::ranges::find(apps, *id) == apps.end()) {
            apps.push_back(*id);
        }
    }
    // The surplus is always the newest additions.
    if (apps.size() > limit) {
        apps.resize(limit);
    }
    setApps(apps);
    environment_.extras.setLauncherApps(std::move(apps));
}

void LauncherSettingsView::remove(const std::string& bundleIdentifier) {
    std::vector<std::string> apps = apps_;
    std::erase(apps, bundleIdentifier);
    setApps(apps);
    environment_.extras.setLauncherApps(std::move(apps));
}

void LauncherSettingsView::setApps(std::vector<std::string> apps) {
    apps_ = std::move(apps);
    emit changed();
}

}  // namespace brindlex

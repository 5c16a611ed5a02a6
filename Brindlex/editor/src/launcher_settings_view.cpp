/*
 * Keeps the list of application ids for the launcher settings and turns it into rows with names
 * and icons. The list stays empty until load() reads the settings; adding and removing then work
 * on a copy, which goes to setApps() for display and then, whole, to the launcher. Loading hands
 * nothing to the launcher.
 */
#include <brindlex/editor/launcher_settings_view.hpp>

#include <algorithm>
#include <utility>

namespace brindlex {

LauncherSettingsView::LauncherSettingsView(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {}

std::vector<LauncherSettingsView::Row> LauncherSettingsView::rows() const {
    const Workspace& workspace = dependencies_.workspace;
    std::vector<Row> rows;
    rows.reserve(apps_.size());
    for (const std::string& id : apps_) {
        // The id alone makes a valid row, so an application that is not installed stays listed and
        // can still be removed.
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
    setApps(dependencies_.settings.launcherApps());
}

void LauncherSettingsView::addApps() {
    // The button is disabled then; a full list takes nothing more.
    if (!canAdd() || !dependencies_.choose) {
        return;
    }
    const auto chosen = dependencies_.choose();
    if (!chosen) {
        return;
    }
    std::vector<std::string> apps = apps_;
    for (const std::string& url : *chosen) {
        const auto id = dependencies_.workspace.bundleIdentifier(url);
        // Also drops a repeat within one choice.
        if (id && std::ranges::find(apps, *id) == apps.end()) {
            apps.push_back(*id);
        }
    }
    // The surplus is always the newest additions.
    if (apps.size() > limit) {
        apps.resize(limit);
    }
    // Passes a copy, since the list is still needed for the launcher on the next line, which may
    // then move it away.
    setApps(apps);
    dependencies_.launcher.setLauncherApps(std::move(apps));
}

void LauncherSettingsView::remove(const std::string& bundleIdentifier) {
    std::vector<std::string> apps = apps_;
    // Erases every copy of the id; an unknown id leaves the list as it was, but it is still handed
    // on.
    std::erase(apps, bundleIdentifier);
    setApps(apps);
    dependencies_.launcher.setLauncherApps(std::move(apps));
}

void LauncherSettingsView::setApps(std::vector<std::string> apps) {
    apps_ = std::move(apps);
    emit changed();
}

}  // namespace brindlex

#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/launcher_apps.hpp>

namespace brindlex {

// The state of the "App Launcher" window: the apps, by bundle identifier, that the phone's
// launcher tile may open. The list is read from the settings when the window comes on screen;
// every change goes, as the whole new list, to the launcher's tiles, which store it and tell the
// phone. Main thread only.
class LauncherSettingsView final : public QObject {
    Q_OBJECT

  public:
    // The phone shows no more apps than this.
    static constexpr std::size_t limit = 24;
    // The side of an app's icon in a row, in points.
    static constexpr int iconSide = 22;

    // Asks the user for application entries: their file URLs in the order chosen, or none when
    // the user cancelled.
    using Chooser = std::function<std::optional<std::vector<std::string>>()>;

    // What it works with; each outlives the object.
    struct Dependencies {
        LauncherApps& launcher;
        const Settings& settings;
        const Workspace& workspace;
        Chooser choose;
    };

    // One row of the list. An app that is not installed shows its identifier alone.
    struct Row {
        std::string bundleIdentifier;
        std::optional<std::string> name;  // none: not installed
        std::optional<std::string> iconFile;

        friend bool operator==(const Row&, const Row&) = default;
    };

    explicit LauncherSettingsView(Dependencies dependencies, QObject* parent = nullptr);

    // In the order shown and stored, never sorted; repeats and more than `limit` entries, written
    // by someone else, are shown as they are.
    const std::vector<std::string>& apps() const { return apps_; }
    // One per entry of `apps`, looked up in the workspace at each call.
    std::vector<Row> rows() const;
    // Whether "Add App…" is enabled.
    bool canAdd() const { return apps_.size() < limit; }

    // Reads the settings' list afresh: an empty list when it is missing or not an array of texts.
    void load();
    // Asks the chooser; unless cancelled, appends each chosen application not yet listed, keeps
    // the first `limit` and hands the list on, also when nothing was added. Files that are not
    // application entries are skipped.
    void addApps();
    // Removes every entry equal to the identifier and hands the list on.
    void remove(const std::string& bundleIdentifier);

  signals:
    void changed();

  private:
    void setApps(std::vector<std::string> apps);

    Dependencies dependencies_;
    std::vector<std::string> apps_;
};

}  // namespace brindlex

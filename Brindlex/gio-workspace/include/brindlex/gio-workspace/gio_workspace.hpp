#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/runtime/clock.hpp>

namespace brindlex {

namespace detail {
class IconThemes;
}

// The applications of the desktop's entries (the ".desktop" files of the XDG data folders), read
// through GIO. A bundle identifier is a desktop entry's id without ".desktop"
// ("org.gnome.Calculator"; "kde-org.kde.Dolphin" for the entry kde/org.kde.Dolphin.desktop of an
// applications folder, as the desktop entry's rules make ids); the application's URL is the file
// URL of its entry; its display name is the entry's Name in the user's language; it is started with
// its Exec line, never through a shell. Its icon is the entry's Icon: a file when it names one by
// its absolute path, else the icon of that name in the current icon theme, its ancestors, "hicolor"
// or the folders of pictures ("pixmaps"). The themes' folders are read once, and looked at again at
// most every 5 s on `clock`: an icon installed meanwhile is found after that, as GTK finds it.
class GioWorkspace final : public Workspace {
  public:
    // `iconTheme`: the current icon theme; none: the desktop's ("icon-theme" of the GNOME
    // interface settings), looked up anew for every icon.
    GioWorkspace(std::optional<std::string> iconTheme, const Clock& clock);
    ~GioWorkspace() override;
    GioWorkspace(const GioWorkspace&) = delete;
    GioWorkspace& operator=(const GioWorkspace&) = delete;

    std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const override;
    void openApplication(const std::string& url) override;
    std::string displayName(const std::string& url) const override;
    std::optional<std::string> iconFile(const std::string& url, int pixels) const override;
    // None for a file outside the applications folders, which no id names, and for one that GIO
    // does not take for an application (another Type, Hidden, a TryExec that is not there).
    std::optional<std::string> bundleIdentifier(const std::string& url) const override;
    std::vector<std::string> applicationFolders() const override;

  private:
    const std::optional<std::string> iconTheme_;
    const Clock& clock_;
    mutable std::mutex mutex_;  // guards the three below
    // The themes as last read, kept while their folders stay as they were.
    mutable std::unique_ptr<detail::IconThemes> themes_;
    mutable std::string themesName_;
    mutable Clock::TimePoint themesChecked_;
};

// The "applications" folders of the XDG data folders, whether they exist or not: the user's
// first, then the system's, in the order in which an entry's id is looked up.
std::vector<std::string> applicationFolders();

}  // namespace brindlex

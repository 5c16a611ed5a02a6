#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// The desktop's installed applications, each named towards the phone by its bundle identifier
// and found at a URL. Safe from any thread.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Where the application with that identifier is installed; none when no such one is.
    virtual std::optional<std::string> urlForApplication(
        std::string_view bundleIdentifier) const = 0;
    // Starts the application installed there, or brings it forward; how that went is not told.
    virtual void openApplication(const std::string& url) = 0;
    // The name the desktop shows for the application installed there.
    virtual std::string displayName(const std::string& url) const = 0;
    // The file of the application's icon (PNG, SVG or XPM) best drawn at `pixels` × `pixels`;
    // none when it has no icon, or its icon is not found.
    virtual std::optional<std::string> iconFile(const std::string& url, int pixels) const = 0;
    // The bundle identifier of the application whose entry is the file at that URL, as chosen in
    // a file dialog; none when the file is no application's entry.
    virtual std::optional<std::string> bundleIdentifier(const std::string& url) const = 0;
    // The folders that hold the applications' entries, the user's own first: where a file dialog
    // for them opens.
    virtual std::vector<std::string> applicationFolders() const = 0;
};

// The name without any ".app", as the phone shows applications: a display name may carry the
// extension of a Mac application's folder, once or more.
std::string withoutAppExtensions(std::string name);

}  // namespace brindlex

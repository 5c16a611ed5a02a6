#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <brindlex/desktop/login_item.hpp>

namespace brindlex {

// The login item of an XDG desktop: the entry "<bundle identifier>.desktop" in the user's
// autostart folder ("autostart" in $XDG_CONFIG_HOME, else in ".config" of the home folder),
// starting `executable`. Enabled while the entry exists and is not Hidden; a Hidden entry is how
// the desktop's own settings switch an autostart entry off.
class AutostartLoginItem final : public LoginItem {
  public:
    explicit AutostartLoginItem(std::string executable) : executable_(std::move(executable)) {}

    bool enabled() const override;
    // Writes the entry anew, or removes it. Refused when there is no home folder or the folder
    // cannot be written.
    bool setEnabled(bool on) override;

    // The entry's file, as the folder is now; none without a home folder.
    static std::optional<std::filesystem::path> entryFile();
    // The entry's text for the executable.
    static std::string entryText(const std::string& executable);

  private:
    std::string executable_;
};

// The value of an Exec key that runs `program` with no arguments: the path quoted and escaped as
// the Desktop Entry rules ask, whatever characters it holds; a path holding "%" is started
// through env.
std::string desktopExecValue(const std::string& program);

}  // namespace brindlex

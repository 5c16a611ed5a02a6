#pragma once

#include <filesystem>

#include <brindlex/runtime/user_defaults.hpp>

namespace brindlex {

// UserDefaults in an INI file (QSettings), each value written as JSON text: INI itself keeps no
// types, and would read a list of one string back as that string. Every call opens its own
// QSettings, which Qt makes safe across threads for one file; a write reaches the file before the
// call returns. Where something other than a file stands at the file's path (or at its lock's),
// nothing is read or written there: the defaults hold then.
class SettingsDefaults final : public UserDefaults {
  public:
    explicit SettingsDefaults(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    std::optional<nlohmann::json> object(std::string_view key) const override;
    void set(std::string_view key, const nlohmann::json& value) override;
    void remove(std::string_view key) override;

  private:
    bool readable() const;
    bool writable() const;

    std::filesystem::path file_;
};

// The app's settings file: "Brindlex/Brindlex.conf" in the user's configuration folder
// ($XDG_CONFIG_HOME, else ".config" in the home folder).
std::filesystem::path standardDefaultsFile();

}  // namespace brindlex

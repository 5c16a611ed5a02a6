#pragma once

// The app's hook entries in Claude Code's settings file (".claude/settings.json" in the home
// folder): whether they are there, adding or repairing them, and removing them. Every other
// member, event and entry of the file stays as it is, in its order. Nothing is kept between
// calls: each one reads the file afresh. A change that another program writes to the file while
// it is changed here is kept: the file is then read and changed again, a few times at most.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <vesk/expected.hpp>

namespace vesk::agent::claude {

enum class ClaudeHooksState : std::uint8_t {
    NotInstalled,  // no entry of the app
    Installed,     // every entry of the app names this hook command
    Outdated,      // some entry of the app names another path: the app was moved
};

class InstallError {
  public:
    enum class Kind : std::uint8_t { Read, Write, InvalidJson };

    // `path` is the settings file, `error` the system's description of the failure.
    static InstallError read(const std::filesystem::path& path, std::string error);
    static InstallError write(const std::filesystem::path& path, std::string error);
    static InstallError invalid_json(const std::filesystem::path& path);

    Kind kind() const { return kind_; }
    // The text the app shows.
    std::string message() const;

    friend bool operator==(const InstallError&, const InstallError&) = default;

  private:
    InstallError(Kind kind, const std::filesystem::path& path, std::string error);

    Kind kind_;
    std::string path_;
    std::string error_;
};

namespace install {

// Never fails: a file that cannot be read, or is not a JSON object, has no entries.
ClaudeHooksState state(const std::filesystem::path& settings,
                       const std::filesystem::path& hook_command);

// Removes the app's entries, then adds the seven current ones; always writes the file. A file
// that is not a JSON object is never touched.
vesk::expected<void, InstallError> install(const std::filesystem::path& settings,
                                           const std::filesystem::path& hook_command);

// Writes only when something was removed; a missing file stays missing.
vesk::expected<void, InstallError> uninstall(const std::filesystem::path& settings);

// The text between single quotes for the shell, each quote inside written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace install

}  // namespace vesk::agent::claude

#include <vesk/agent/claude/install.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <vesk/proto/json.hpp>
#include <vesk/util/fd.hpp>
#include <vesk/util/utf8.hpp>

#include "regular_file.hpp"

namespace vesk::agent::claude {

namespace fs = std::filesystem;

InstallError::InstallError(Kind kind, const fs::path& path, std::string error)
    : kind_(kind), path_(util::to_valid_utf8(path.native())), error_(std::move(error)) {}

InstallError InstallError::read(const fs::path& path, std::string error) {
    return InstallError(Kind::Read, path, std::move(error));
}

InstallError InstallError::write(const fs::path& path, std::string error) {
    return InstallError(Kind::Write, path, std::move(error));
}

InstallError InstallError::invalid_json(const fs::path& path) {
    return InstallError(Kind::InvalidJson, path, {});
}

std::string InstallError::message() const {
    switch (kind_) {
        case Kind::Read:
            return "cannot read " + path_ + ": " + error_;
        case Kind::Write:
            return "cannot write " + path_ + ": " + error_;
        case Kind::InvalidJson:
            return path_ + " is not valid JSON; Brindlex will not touch it";
    }
    return {};
}

namespace install {

namespace {

// Keeps the order of members as they stand in the file; new members go to the end.
using Json = nlohmann::ordered_json;

constexpr std::string_view BACKUP = "settings.json.brindlex-backup";
constexpr std::string_view OLD_BACKUP = "settings.json.vesk-backup";
// Beyond this many links in a row the settings path counts as a loop, as the system's own limit.
constexpr int MAX_LINKS = 40;
// Claude Code's settings are a few kilobytes; a larger file is refused rather than read.
constexpr std::size_t MAX_SETTINGS_BYTES = 8 << 20;
// How many times the file is read and written again while other programs keep changing it.
constexpr int ATTEMPTS = 8;

std::string error_text(int error) {
    if (error == NOT_REGULAR)
        return "not a regular file";
    return std::generic_category().message(error);
}

// The error number, or 0 when everything was written.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

struct TooDeep {};

// The settings as read, and whether they can be written back as they were.
struct Settings {
    Json json;
    // The text holds an integer beyond 64 bits: the parser keeps it as a floating-point number,
    // and writing it back would round the user's value.
    bool rounds = false;
};

// Whether the well-formed JSON `text` writes an integer (no fraction, no exponent) outside what a
// signed or unsigned 64-bit integer holds.
bool has_integer_beyond_64_bits(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') {
            // Past the string, whose escapes may hide a quote.
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\')
                    ++at;
            }
            ++at;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++at;
            continue;
        }
        const bool negative = c == '-';
        const std::size_t first = at + (negative ? 1 : 0);
        std::size_t end = first;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        const std::string_view digits = text.substr(first, end - first);
        const bool integer =
            end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
        // JSON has no leading zeros, so the longer number is the larger.
        const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
        if (integer && (digits.size() > largest.size() ||
                        (digits.size() == largest.size() && digits > largest))) {
            return true;
        }
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                     text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
            ++end;
        }
        at = end;
    }
    return false;
}

// The file's bytes; none for a missing file. Only a regular file is read, without blocking: a pipe
// or a device in its place must not hold the app.
vesk::expected<std::optional<std::string>, InstallError> read_bytes(const fs::path& path) {
    auto read = read_regular_file(AT_FDCWD, path.c_str(), MAX_SETTINGS_BYTES);
    if (!read) {
        if (read.error() == ENOENT)
            return std::nullopt;
        return vesk::unexpected(InstallError::read(path, error_text(read.error())));
    }
    return std::optional(std::move(*read));
}

// Reading (`install::read_settings`): a missing, empty or blank file is an empty object.
vesk::expected<Settings, InstallError> parse_settings(const fs::path& path,
                                                      const std::optional<std::string>& read) {
    if (!read)
        return Settings{Json::object()};
    const std::string& bytes = *read;
    if (bytes.find_first_not_of(" \t\n\f\r") == std::string::npos)
        return Settings{Json::object()};
    // The parser would pass over a byte order mark, which is not JSON: refused, not dropped.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return vesk::unexpected(InstallError::invalid_json(path));
    }
    // Writing, copying and comparing a document recurse once per level, so a file nested
    // without end would overflow the stack: such a file is refused like any other bad one.
    const auto depth_limit = [](int depth, Json::parse_event_t event, Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= proto::json::MAX_DEPTH)
            throw TooDeep{};
        return true;
    };
    try {
        Json settings = Json::parse(bytes, depth_limit);
        if (!settings.is_object())
            return vesk::unexpected(InstallError::invalid_json(path));
        return Settings{std::move(settings), has_integer_beyond_64_bits(bytes)};
    } catch (const Json::exception&) {
        return vesk::unexpected(InstallError::invalid_json(path));
    } catch (const TooDeep&) {
        return vesk::unexpected(InstallError::invalid_json(path));
    }
}

vesk::expected<Settings, InstallError> read_settings(const fs::path& path) {
    const auto bytes = read_bytes(path);
    if (!bytes)
        return vesk::unexpected(bytes.error());
    return parse_settings(path, *bytes);
}

bool is_own_command(const std::string& command) {
    return command.find("brindlex-hook") != std::string::npos ||
           command.find("vesk-hook") != std::string::npos;
}

bool is_own(const Json& hook) {
    if (!hook.is_object())
        return false;
    const auto command = hook.find("command");
    return command != hook.end() && command->is_string() &&
           is_own_command(command->get_ref<const std::string&>());
}

bool has_empty_hooks(const Json& group) {
    if (!group.is_object())
        return false;
    const auto hooks = group.find("hooks");
    return hooks != group.end() && hooks->is_array() && hooks->empty();
}

std::string quoted_command(const fs::path& hook_command) {
    return shell_quote(util::to_valid_utf8(hook_command.native()));
}

// `install::remove_own_entries`: the app's hook objects go, and with them every group and event
// list left empty, and "hooks" when nothing is left in it. Everything else keeps its order.
void remove_own_entries(Json& settings) {
    const auto hooks_member = settings.find("hooks");
    if (hooks_member == settings.end() || !hooks_member->is_object())
        return;
    Json& hooks = *hooks_member;
    for (auto& [event, groups] : hooks.items()) {
        if (!groups.is_array() || groups.empty())
            continue;
        for (Json& group : groups) {
            if (!group.is_object())
                continue;
            const auto inner = group.find("hooks");
            if (inner == group.end() || !inner->is_array() || inner->empty())
                continue;
            Json kept = Json::array();
            for (Json& hook : *inner) {
                if (!is_own(hook))
                    kept.push_back(std::move(hook));
            }
            *inner = std::move(kept);
        }
        Json kept = Json::array();
        for (Json& group : groups) {
            if (!has_empty_hooks(group))
                kept.push_back(std::move(group));
        }
        groups = std::move(kept);
    }
    std::vector<std::string> empty;
    for (const auto& [event, groups] : hooks.items()) {
        if (groups.is_array() && groups.empty())
            empty.push_back(event);
    }
    for (const std::string& event : empty)
        hooks.erase(event);
    // The ordered map closes the gap, so the members after "hooks" keep their order.
    if (hooks.empty())
        settings.erase("hooks");
}

// `install::add_entry`: an event whose value is not a list gets nothing, and keeps its value.
void add_entry(Json& hooks, const std::string& event, Json hook, bool with_matcher) {
    Json group = Json::object();
    group["hooks"] = Json::array();
    group["hooks"].push_back(std::move(hook));
    if (with_matcher)
        group["matcher"] = "*";
    if (!hooks.contains(event))
        hooks[event] = Json::array();
    Json& groups = hooks[event];
    if (groups.is_array())
        groups.push_back(std::move(group));
}

Json permission_hook(const std::string& quoted) {
    Json hook = Json::object();
    hook["type"] = "command";
    hook["command"] = quoted + " permission";
    hook["timeout"] = 130;
    return hook;
}

Json event_hook(const std::string& quoted) {
    Json hook = Json::object();
    hook["type"] = "command";
    hook["command"] = quoted + " event";
    hook["async"] = true;
    hook["timeout"] = 5;
    return hook;
}

bool exists_no_follow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// The file that the settings path finally names. A settings file is often a link into a
// repository of dotfiles: the link stays and its target is replaced.
vesk::expected<fs::path, int> resolve_links(fs::path path) {
    for (int links = 0; links < MAX_LINKS; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec)
            return path;
        fs::path target = fs::read_symlink(path, ec);
        if (ec)
            return vesk::unexpected(ec.value());
        path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
    }
    return vesk::unexpected(ELOOP);
}

// The backup holds what may be secrets (keys in "env"), so it gets the file's own permissions,
// and it is never written through a link. A partial copy is removed: it would stand in for the
// backup for good. The error number, or 0.
int copy_backup(const fs::path& settings, const fs::path& backup, mode_t mode) {
    const auto bytes = read_regular_file(AT_FDCWD, settings.c_str(), MAX_SETTINGS_BYTES);
    if (!bytes)
        return bytes.error();
    util::Fd out(
        ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno;
    int error = ::fchmod(out.get(), mode) == 0 ? 0 : errno;
    if (error == 0)
        error = write_all(out.get(), *bytes);
    if (error == 0 && ::fsync(out.get()) != 0)
        error = errno;
    if (const int closed = out.close(); error == 0)
        error = closed;
    if (error != 0)
        ::unlink(backup.c_str());
    return error;
}

// Writes the temporary file whole and on disk before it may replace the settings, so that a
// crash leaves either the old file or the new one. `mode` is the settings file's, when it has
// one; until then the file is private to the user. The error number, or 0.
int write_temporary(const fs::path& temporary, std::string_view bytes, std::optional<mode_t> mode) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t create_mode = mode ? 0600 : 0666;
    int fd = ::open(temporary.c_str(), flags, create_mode);
    if (fd < 0 && errno == EEXIST) {
        // Left over from an earlier attempt. Removing a link removes the link, not its target.
        if (::unlink(temporary.c_str()) != 0)
            return errno;
        fd = ::open(temporary.c_str(), flags, create_mode);
    }
    if (fd < 0)
        return errno;
    util::Fd file(fd);
    int error = mode && ::fchmod(file.get(), *mode) != 0 ? errno : 0;
    if (error == 0)
        error = write_all(file.get(), bytes);
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    if (const int closed = file.close(); error == 0)
        error = closed;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

void sync_folder(const fs::path& folder) {
    util::Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// `install::write_settings`, over the file as it was read: false, and nothing written, when
// another program changed it since.
vesk::expected<bool, InstallError> write_settings(const fs::path& path, const Settings& settings,
                                                  const std::optional<std::string>& read) {
    const auto fail = [&](int error) {
        return vesk::unexpected(InstallError::write(path, error_text(error)));
    };
    // The user's value is kept, and the file with it, rather than changed.
    if (settings.rounds) {
        return vesk::unexpected(InstallError::write(
            path, "it holds an integer beyond 64 bits, which would be rewritten rounded"));
    }
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return vesk::unexpected(InstallError::write(path, ec.message()));
    }
    const auto target = resolve_links(path);
    if (!target)
        return fail(target.error());

    struct stat original {};
    std::optional<mode_t> mode;
    if (::stat(target->c_str(), &original) == 0)
        mode = original.st_mode & 0777;
    if (mode && !exists_no_follow(folder / BACKUP) && !exists_no_follow(folder / OLD_BACKUP)) {
        if (const int error = copy_backup(path, folder / BACKUP, *mode); error != 0) {
            return fail(error);
        }
    }

    // Strings were checked as UTF-8 when read, and the hook command's path was repaired, so
    // nothing is replaced here.
    const std::string bytes =
        settings.json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    fs::path temporary = *target;
    temporary.replace_extension(".json.brindlex-tmp");
    if (const int error = write_temporary(temporary, bytes, mode); error != 0)
        return fail(error);
    const int replaced =
        replace_unchanged(temporary.c_str(), target->c_str(), read, MAX_SETTINGS_BYTES);
    if (replaced == CHANGED)
        return false;
    if (replaced != 0)
        return fail(replaced);
    sync_folder(target->parent_path());
    return true;
}

// Reads the file, lets `change` change the settings (false: nothing to write) and writes them, and
// all again when another program wrote the file meanwhile: Claude Code and the user's tools
// write it too, and neither their change nor the app's may be lost.
template <class Change>
vesk::expected<void, InstallError> update_settings(const fs::path& path, Change change) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const auto bytes = read_bytes(path);
        if (!bytes)
            return vesk::unexpected(bytes.error());
        auto settings = parse_settings(path, *bytes);
        if (!settings)
            return vesk::unexpected(settings.error());
        const auto changed = change(*settings);
        if (!changed)
            return vesk::unexpected(changed.error());
        if (!*changed)
            return {};
        const auto written = write_settings(path, *settings, *bytes);
        if (!written)
            return vesk::unexpected(written.error());
        if (*written)
            return {};
    }
    return vesk::unexpected(InstallError::write(path, "another program kept changing it"));
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

ClaudeHooksState state(const fs::path& settings_path, const fs::path& hook_command) {
    const auto settings = read_settings(settings_path);
    if (!settings)
        return ClaudeHooksState::NotInstalled;
    const std::string quoted = quoted_command(hook_command);
    const auto hooks = settings->json.find("hooks");
    if (hooks == settings->json.end() || !hooks->is_object())
        return ClaudeHooksState::NotInstalled;
    bool own = false;
    bool elsewhere = false;
    for (const auto& [event, groups] : hooks->items()) {
        if (!groups.is_array())
            continue;
        for (const Json& group : groups) {
            if (!group.is_object())
                continue;
            const auto inner = group.find("hooks");
            if (inner == group.end() || !inner->is_array())
                continue;
            for (const Json& hook : *inner) {
                if (!is_own(hook))
                    continue;
                own = true;
                // Only the start is compared: what follows the path is the app's own business.
                if (!hook.find("command")->get_ref<const std::string&>().starts_with(quoted)) {
                    elsewhere = true;
                }
            }
        }
    }
    if (!own)
        return ClaudeHooksState::NotInstalled;
    return elsewhere ? ClaudeHooksState::Outdated : ClaudeHooksState::Installed;
}

vesk::expected<void, InstallError> install(const fs::path& settings_path,
                                           const fs::path& hook_command) {
    const std::string quoted = quoted_command(hook_command);
    return update_settings(
        settings_path, [&](Settings& settings) -> vesk::expected<bool, InstallError> {
            // Removing first makes install a repair as well: entries of an older path go.
            Json& json = settings.json;
            remove_own_entries(json);
            if (!json.contains("hooks"))
                json["hooks"] = Json::object();
            Json& hooks = json["hooks"];
            if (!hooks.is_object())
                return vesk::unexpected(InstallError::invalid_json(settings_path));

            add_entry(hooks, "PermissionRequest", permission_hook(quoted), true);
            constexpr std::array<std::pair<const char*, bool>, 6> EVENTS{{
                {"SessionStart", false},
                {"UserPromptSubmit", false},
                {"PreToolUse", true},
                {"PostToolUse", true},
                {"Stop", false},
                {"SessionEnd", false},
            }};
            for (const auto& [event, with_matcher] : EVENTS) {
                add_entry(hooks, event, event_hook(quoted), with_matcher);
            }
            return true;
        });
}

vesk::expected<void, InstallError> uninstall(const fs::path& settings_path) {
    return update_settings(settings_path,
                           [](Settings& settings) -> vesk::expected<bool, InstallError> {
                               const Json before = settings.json;
                               remove_own_entries(settings.json);
                               return settings.json != before;
                           });
}

}  // namespace install

}  // namespace vesk::agent::claude

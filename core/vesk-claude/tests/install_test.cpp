/*
 * Checks how the app's hook entries are added to a JSON settings file, recognised there and
 * removed again, mostly by comparing the exact text on disk. A test puts a settings file into a
 * temporary home, calls install, uninstall or state, and then looks at the text, the file mode,
 * the backup and the names left in the folder. The expected text is put together by the helper
 * functions from the quoted helper path, so a change to the installer's layout or event order has
 * to be made in them too. Later tests cover links, unreadable files, large integers and a second
 * program writing at the same time.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vesk/agent/claude/install.hpp>

#include "hook_fixtures.hpp"
#include "regular_file.hpp"

namespace claude = vesk::agent::claude;
namespace install = vesk::agent::claude::install;
namespace fs = std::filesystem;
using claude::ClaudeHooksState;
using claude::InstallError;

namespace {

using hook_fixtures::read_text;
using hook_fixtures::TempDir;
using hook_fixtures::write_text;

std::string fixture(std::string_view name) {
    return read_text(hook_fixtures::data_dir() / "settings" / name);
}

// Sorted because a directory is listed in no fixed order. Temporary files and backups are in the
// list too, so comparing all the names shows anything left behind.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits and drops the file type. It follows links, and a path that stat cannot
// reach gives 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A file replaced by a new one has another inode even when the text is the same, so this number
// tells a rewrite from an untouched file where the content cannot.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would find a match at each position it
    // reaches and never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The app's group inside an event list, as written: six spaces in. `command` is as it stands
// in the JSON text.
std::string event_group(std::string_view command, bool matcher) {
    // The raw text stops after the closing bracket of the inner list, so that either "matcher" or
    // the end of the group can follow it.
    return replace_all(R"(      {
        "hooks": [
          {
            "type": "command",
            "command": "@ event",
            "async": true,
            "timeout": 5
          }
        ])",
                       "@", command) +
           (matcher ? ",\n        \"matcher\": \"*\"\n      }" : "\n      }");
}

// The permission entry has no "async" member and a far longer timeout than an event entry. As
// there, the command must already be escaped for JSON, because it is pasted in as it is.
std::string permission_group(std::string_view command) {
    return replace_all(R"(      {
        "hooks": [
          {
            "type": "command",
            "command": "@ permission",
            "timeout": 130
          }
        ],
        "matcher": "*"
      })",
                       "@", command);
}

// The order counts: install adds missing lists in this order, and the results are compared as
// text.
const std::vector<std::string> EVENTS = {"PermissionRequest", "SessionStart", "UserPromptSubmit",
                                         "PreToolUse",        "PostToolUse",  "Stop",
                                         "SessionEnd"};

// The app's event lists as install adds them to "hooks" without them, four spaces in.
std::string event_lists(std::string_view command, const std::vector<std::string>& events) {
    // The result has no comma before it and no line break after it, so callers can join it to
    // whatever stands around it.
    std::string text;
    for (const std::string& event : events) {
        if (!text.empty())
            text += ",\n";
        // Of the lists built with event_group, only the two tool events have a matcher. The
        // permission group brings its own.
        const bool matcher = event == "PreToolUse" || event == "PostToolUse";
        text += "    \"" + event + "\": [\n" +
                (event == "PermissionRequest" ? permission_group(command)
                                              : event_group(command, matcher)) +
                "\n    ]";
    }
    return text;
}

// The whole file when it holds nothing but the app's hooks, with the line break that the installer
// puts at the end.
std::string hooks_only(std::string_view command) {
    return "{\n  \"hooks\": {\n" + event_lists(command, EVENTS) + "\n  }\n}\n";
}

const std::string HELPER = "/Applications/Brindlex.app/Contents/Helpers/brindlex-hook";
// Adding the quotes is enough here because the path itself contains none. A path with a quote in
// it has its own test below.
const std::string QUOTED = "'" + HELPER + "'";

// The user's settings fixture as the installer writes it. Markers stand where the app's groups
// go: after the user's own PostToolUse and Stop groups, and the events the user had not.
const std::string USER_SETTINGS = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "claude-sonnet-4-5",
  "env": {
    "EXAMPLE_SERVICE_TOKEN": "test-secret-value-0123456789",
    "BASH_DEFAULT_TIMEOUT_MS": "120000"
  },
  "permissions": {
    "allow": [
      "Bash(npm run lint)",
      "Bash(npm test:*)",
      "Read(~/.zshrc)"
    ],
    "deny": [
      "Bash(curl:*)",
      "Read(./.env)"
    ],
    "defaultMode": "default"
  },
  "hooks": {
    "PostToolUse": [
      {
        "matcher": "Edit|Write",
        "hooks": [
          {
            "type": "command",
            "command": "npx prettier --write \"$CLAUDE_PROJECT_DIR\"",
            "timeout": 30
          }
        ]
      }@POST@
    ],
    "Notification": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "notify-send 'Claude Code' 'Needs your attention'"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/home/dev/bin/log-session-end.sh"
          }
        ]
      }@STOP@
    ]@NEW@
  },
  "statusLine": {
    "type": "command",
    "command": "~/.claude/statusline.sh"
  },
  "includeCoAuthoredBy": false,
  "cleanupPeriodDays": 30
}
)json";

std::string user_settings(bool with_app) {
    std::string text = USER_SETTINGS;
    // The comma comes with the inserted group and not with the marker, so the text is valid JSON
    // both with and without the app's entries.
    text = replace_all(text, "@POST@", with_app ? ",\n" + event_group(QUOTED, true) : "");
    text = replace_all(text, "@STOP@", with_app ? ",\n" + event_group(QUOTED, false) : "");
    // PostToolUse and Stop are left out because the user has those lists already and the app's
    // groups were put into them above. The other five events become new lists at the end of
    // "hooks".
    return replace_all(
        text, "@NEW@",
        with_app ? ",\n" + event_lists(QUOTED, {"PermissionRequest", "SessionStart",
                                                "UserPromptSubmit", "PreToolUse", "SessionEnd"})
                 : "");
}

class InstallTest : public ::testing::Test {
  protected:
    fs::path backup() const { return claude_ / "settings.json.brindlex-backup"; }

    // The order of these members matters: each path is built from the member before it. The
    // ".claude" folder is not made here, so a test can also start without one.
    TempDir home_;
    fs::path claude_ = home_.path() / ".claude";
    fs::path settings_ = claude_ / "settings.json";
};

TEST_F(InstallTest, AMissingFileIsCreatedAndLeftAsAnEmptyObject) {
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::NotInstalled);
    // A missing file counts as success, and not even the folder is created for it.
    EXPECT_TRUE(install::uninstall(settings_));
    EXPECT_FALSE(fs::exists(claude_)) << "nothing to remove, nothing written";

    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), hooks_only(QUOTED));
    EXPECT_EQ(names_in(claude_), std::vector<std::string>{"settings.json"}) << "no backup";
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Installed);

    ASSERT_TRUE(install::uninstall(settings_));
    EXPECT_EQ(read_text(settings_), "{}\n");
    // A backup is made when an existing file is first changed. Install had no file to keep, so
    // here it is uninstall that makes the backup, and it holds the app's hooks.
    EXPECT_EQ(read_text(backup()), hooks_only(QUOTED));
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::NotInstalled);
}

TEST_F(InstallTest, TheUsersSettingsKeepEverythingElseInOrder) {
    const std::string original = fixture("user-settings-with-own-hooks.json");
    write_text(settings_, original);
    // It holds a secret: only the user may read it, and so it stays, backup included.
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), user_settings(true));
    EXPECT_EQ(read_text(backup()), original);
    EXPECT_EQ(mode_of(settings_), 0600u);
    EXPECT_EQ(mode_of(backup()), 0600u);
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Installed);

    // A second install repairs in place and leaves the first backup alone.
    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), user_settings(true));
    // The backup still has the text from before the first install. Replacing it now would lose the
    // user's own version, since the file already had the hooks in it.
    EXPECT_EQ(read_text(backup()), original);

    ASSERT_TRUE(install::uninstall(settings_));
    // Compared with the rewritten form and not with `original`, because uninstall writes the file
    // out in the installer's own layout.
    EXPECT_EQ(read_text(settings_), user_settings(false));
    EXPECT_EQ(mode_of(settings_), 0600u);
    EXPECT_EQ(names_in(claude_),
              (std::vector<std::string>{"settings.json", "settings.json.brindlex-backup"}));
}

TEST_F(InstallTest, FilesThatAreNotAJsonObjectAreNeverTouched) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Apart from values that are not objects, these are texts that a lenient reader might accept:
    // something after the object, a byte order mark, broken UTF-8, half a surrogate pair, or
    // 1e400, which is more than a double can hold. The 200,000 nested arrays would exhaust the
    // stack of a reader that recurses without a limit.
    const std::vector<Case> cases = {
        {"an array", fixture("settings-not-an-object.json")},
        {"malformed", fixture("settings-malformed.json")},
        {"a number", "3"},
        {"null", "null\n"},
        {"a string", "\"hooks\""},
        {"two values", "{} {}"},
        {"something after the object", "{\"model\":\"opus\"}\n// note\n"},
        {"a byte order mark", "\xEF\xBB\xBF{\"model\":\"opus\"}"},
        {"invalid UTF-8", "{\"model\":\"op\xFFus\"}"},
        {"a lone surrogate", "{\"model\":\"\\ud800\"}"},
        {"a number out of range", "{\"n\":1e400}"},
        {"nested too deep",
         "{\"a\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}"},
    };
    for (const Case& c : cases) {
        write_text(settings_, c.content);
        const std::string expected =
            settings_.string() + " is not valid JSON; Brindlex will not touch it";
        const auto installed = install::install(settings_, HELPER);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error(), InstallError::invalid_json(settings_)) << c.name;
        EXPECT_EQ(installed.error().message(), expected) << c.name;
        const auto uninstalled = install::uninstall(settings_);
        ASSERT_FALSE(uninstalled) << c.name;
        EXPECT_EQ(uninstalled.error().message(), expected) << c.name;
        // State has no error to give: a file it cannot understand is reported as not installed.
        EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::NotInstalled) << c.name;
        EXPECT_EQ(read_text(settings_), c.content) << c.name;
        // The settings file is alone in the folder, so the refusal came before a backup or a
        // temporary file was left there.
        EXPECT_EQ(names_in(claude_), std::vector<std::string>{"settings.json"}) << c.name;
    }
    // Nesting as deep as the strict reader allows is still read.
    write_text(settings_, "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}");
    // The object around the 126 arrays makes 127 levels. Success means that the text was parsed,
    // since uninstall fails on text it cannot read, as the cases above show.
    EXPECT_TRUE(install::uninstall(settings_));
}

TEST_F(InstallTest, ABlankFileIsAnEmptyObjectAndIsBackedUp) {
    const std::string blank = fixture("settings-whitespace-only.json");
    write_text(settings_, blank);
    EXPECT_TRUE(install::uninstall(settings_));
    EXPECT_EQ(read_text(settings_), blank) << "nothing removed, nothing written";
    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), hooks_only(QUOTED));
    // Although a blank file is treated as "{}", it did exist, so its exact whitespace is kept. A
    // missing file gets no backup.
    EXPECT_EQ(read_text(backup()), blank);
}

TEST_F(InstallTest, AnEmptyHooksMemberGoesWithoutReorderingTheRest) {
    write_text(settings_, fixture("settings-hooks-last.json"));
    ASSERT_TRUE(install::uninstall(settings_));
    // Compared as text and not as parsed values, because only the text shows whether removing
    // "hooks" changed the order of the other members.
    EXPECT_EQ(read_text(settings_),
              "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\",\n  \"verbose\": true\n}\n");

    // Install appends "hooks" at the end; uninstall takes it away again.
    ASSERT_TRUE(install::install(settings_, HELPER));
    const std::string installed =
        "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\",\n  \"verbose\": true,\n  \"hooks\": "
        "{\n" +
        event_lists(QUOTED, EVENTS) + "\n  }\n}\n";
    EXPECT_EQ(read_text(settings_), installed);

    // "hooks" first, holding only the app's entries, and one member after it: uninstall leaves
    // the member, and install puts "hooks" after it.
    write_text(settings_, "{\n  \"hooks\": {\n" + event_lists(QUOTED, EVENTS) +
                              "\n  },\n  \"theme\": \"dark\"\n}\n");
    ASSERT_TRUE(install::uninstall(settings_));
    EXPECT_EQ(read_text(settings_), "{\n  \"theme\": \"dark\"\n}\n");
    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n" +
                                        event_lists(QUOTED, EVENTS) + "\n  }\n}\n");
}

TEST_F(InstallTest, UninstallWritesOnlyWhenItRemovesSomething) {
    const std::string no_hooks = fixture("settings-no-hooks.json");
    write_text(settings_, no_hooks);
    const auto inode = inode_of(settings_);
    EXPECT_TRUE(install::uninstall(settings_));
    EXPECT_EQ(read_text(settings_), no_hooks);
    // The same inode means that the file was not even replaced by an identical copy.
    EXPECT_EQ(inode_of(settings_), inode);
    EXPECT_FALSE(fs::exists(backup()));

    // Install always writes, even when the entries are already exactly there.
    ASSERT_TRUE(install::install(settings_, HELPER));
    const std::string installed = read_text(settings_);
    const auto installed_inode = inode_of(settings_);
    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), installed);
    // The text is the same but the file is a new one. The replacement exists beside the old file
    // before it takes over the name, so the two cannot share a number.
    EXPECT_NE(inode_of(settings_), installed_inode);
}

TEST_F(InstallTest, EntriesOfAnotherPathAreOutdatedAndRepaired) {
    const std::string old_helper =
        "/Users/dev/Downloads/Brindlex.app/Contents/Helpers/brindlex-hook";
    write_text(settings_, fixture("user-settings-with-own-hooks.json"));
    ASSERT_TRUE(install::install(settings_, old_helper));
    // The entries are recognised as the app's although their path is another one, which makes them
    // outdated and not missing.
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Outdated);
    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(settings_), user_settings(true));
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Installed);

    struct Case {
        const char* name;
        std::string hooks;
        ClaudeHooksState expected;
    };
    // A JSON string: the double quotes belong to JSON, and the single quotes inside it are for the
    // shell.
    const std::string current = "\"" + QUOTED + " event\"";
    // One entry of the app with a different command makes the file outdated, even beside a current
    // one. Events without an entry do not count against it: a single current Stop entry is enough
    // for Installed. The helper's name in a place that is not a list of groups with a list of
    // hooks is not noticed.
    const std::vector<Case> cases = {
        {"the older name counts as the app's",
         R"({"Stop":[{"hooks":[{"type":"command","command":)" + current +
             R"(}]},{"hooks":[{"type":"command","command":"/opt/vesk-hook event"}]}]})",
         ClaudeHooksState::Outdated},
        {"only some events, all current", R"({"Stop":[{"hooks":[{"command":)" + current + "}]}]}",
         ClaudeHooksState::Installed},
        {"the path unquoted is another path",
         R"({"Stop":[{"hooks":[{"command":")" + HELPER + R"( event"}]}]})",
         ClaudeHooksState::Outdated},
        {"another tool's command only", R"({"Stop":[{"hooks":[{"command":"notify-send done"}]}]})",
         ClaudeHooksState::NotInstalled},
        {"shapes that are not looked into",
         R"({"Stop":{"hooks":[{"command":"brindlex-hook"}]},"Start":[{"hooks":{"command":)"
         R"("brindlex-hook"}},{"hooks":[{"command":5}]}]})",
         ClaudeHooksState::NotInstalled},
        {"hooks not an object", R"(["brindlex-hook"])", ClaudeHooksState::NotInstalled},
    };
    for (const Case& c : cases) {
        write_text(settings_, "{\"hooks\":" + c.hooks + "}");
        EXPECT_EQ(install::state(settings_, HELPER), c.expected) << c.name;
    }
    // Repaired: the older entry goes, the current one is written again, nothing else is left.
    write_text(settings_, "{\"hooks\":" + cases[0].hooks + "}");
    ASSERT_TRUE(install::install(settings_, HELPER));
    // "Stop" was the only list before, yet it now stands in its usual place near the end. So its
    // old entries went first, the emptied list with them, and then all events were added afresh.
    EXPECT_EQ(read_text(settings_), hooks_only(QUOTED));
}

TEST_F(InstallTest, APathWithAQuoteIsQuotedForTheShell) {
    // Nothing can be escaped inside single quotes, so a quote in the path closes the string, adds
    // an escaped quote and opens it again: It's becomes 'It'\''s'.
    EXPECT_EQ(install::shell_quote("/Apps/It's/brindlex-hook"), R"('/Apps/It'\''s/brindlex-hook')");
    // Spaces, dollar signs and backquotes have no special meaning inside single quotes and stay as
    // they are.
    EXPECT_EQ(install::shell_quote("/a b/$HOME/`x`"), "'/a b/$HOME/`x`'");
    const fs::path helper = "/Apps/It's/brindlex-hook";
    ASSERT_TRUE(install::install(settings_, helper));
    // In the JSON text the backslash is escaped.
    EXPECT_EQ(read_text(settings_), hooks_only(R"('/Apps/It'\\''s/brindlex-hook')"));
    EXPECT_EQ(install::state(settings_, helper), ClaudeHooksState::Installed);
    // Bytes of the path that are not UTF-8 are written as U+FFFD.
    const fs::path odd = "/Apps/Br\xFFndlex/brindlex-hook";
    ASSERT_TRUE(install::install(settings_, odd));
    EXPECT_EQ(read_text(settings_), hooks_only("'/Apps/Br\xEF\xBF\xBDndlex/brindlex-hook'"));
    // State has to compare with the path after the same replacement. With the raw byte, the entry
    // written just before would look outdated.
    EXPECT_EQ(install::state(settings_, odd), ClaudeHooksState::Installed);
}

TEST_F(InstallTest, OtherToolsEntriesStayAndEmptyOnesGo) {
    // The app's entries appear here with and without quotes, both with an old path. Uninstall is
    // given no helper path, so it has to know them by the helper's name.
    write_text(settings_, R"({
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "audit-bash"}]},
      {"hooks": [{"type": "command", "command": "'/old/brindlex-hook' event"},
                 {"type": "command", "command": "log-tools"}]}
    ],
    "Stop": [{"hooks": []}, {"hooks": [{"command": "/old/brindlex-hook event"}]}],
    "Notification": [],
    "SubagentStop": {"hooks": "kept as it is"},
    "PostToolUse": ["not a group", {"matcher": "*"}]
  },
  "model": "opus"
})");
    ASSERT_TRUE(install::uninstall(settings_));
    // Removal works from the inside out: an entry leaves its group, a group left without hooks
    // leaves its list, and an empty list leaves "hooks". So "log-tools" keeps its group, while
    // "Stop" and "Notification" disappear. The string and the group without a "hooks" list under
    // "PostToolUse" have nothing to empty and stay.
    EXPECT_EQ(read_text(settings_), R"({
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "audit-bash"
          }
        ]
      },
      {
        "hooks": [
          {
            "type": "command",
            "command": "log-tools"
          }
        ]
      }
    ],
    "SubagentStop": {
      "hooks": "kept as it is"
    },
    "PostToolUse": [
      "not a group",
      {
        "matcher": "*"
      }
    ]
  },
  "model": "opus"
}
)");

    // An event whose value is not a list gets no entry and keeps its value.
    write_text(settings_, R"({"hooks":{"Stop":{"note":"not a list"}}})");
    ASSERT_TRUE(install::install(settings_, HELPER));
    // "Stop" stays first with its own value, and the app's other six events follow it in the usual
    // order.
    EXPECT_EQ(read_text(settings_),
              "{\n  \"hooks\": {\n    \"Stop\": {\n      \"note\": \"not a list\"\n    },\n" +
                  event_lists(QUOTED, {"PermissionRequest", "SessionStart", "UserPromptSubmit",
                                       "PreToolUse", "PostToolUse", "SessionEnd"}) +
                  "\n  }\n}\n");

    // "hooks" that is not an object: install refuses, uninstall has nothing to do.
    write_text(settings_, R"({"hooks":["brindlex-hook"]})");
    const auto installed = install::install(settings_, HELPER);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), InstallError::invalid_json(settings_));
    // Nothing in this shape counts as an entry of the app, so there is nothing to remove. The file
    // is valid JSON, which is why this is a success and not an error.
    EXPECT_TRUE(install::uninstall(settings_));
    EXPECT_EQ(read_text(settings_), R"({"hooks":["brindlex-hook"]})");
}

TEST_F(InstallTest, ASettingsLinkStaysALinkToTheRewrittenFile) {
    // Settings kept in a dotfiles repository and linked into ".claude".
    const fs::path dotfiles = home_.path() / "dotfiles/claude";
    const fs::path target = dotfiles / "settings.json";
    const std::string original = fixture("user-settings-with-own-hooks.json");
    write_text(target, original);
    // Group read makes the mode 0640, which differs from the 0600 of the other test, so the checks
    // below show that the mode is taken from the file and is not a fixed one.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(claude_);
    // The link is relative and therefore counts from ".claude". The installer has to resolve it
    // from there and not from the working directory.
    fs::create_symlink("../dotfiles/claude/settings.json", settings_);

    ASSERT_TRUE(install::install(settings_, HELPER));
    // Moving a new file onto the link's own name would turn it into a plain file and leave the one
    // in the dotfiles folder without the change.
    ASSERT_TRUE(fs::is_symlink(settings_));
    EXPECT_EQ(fs::read_symlink(settings_), "../dotfiles/claude/settings.json");
    EXPECT_EQ(read_text(target), user_settings(true));
    EXPECT_EQ(mode_of(target), 0640u);
    // The backup stands beside the link, in ".claude". The dotfiles folder gets neither a backup
    // nor a temporary file.
    EXPECT_EQ(read_text(backup()), original);
    EXPECT_EQ(mode_of(backup()), 0640u);
    EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"settings.json"}) << "no temporary file";
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Installed);
}

TEST_F(InstallTest, LeftoverFilesBesideTheSettingsAreNotWrittenThrough) {
    write_text(settings_, fixture("settings-no-hooks.json"));
    const fs::path victim = home_.path() / "victim";
    write_text(victim, "precious");
    // A temporary file left over as a link, and a backup name taken by a link: neither is
    // followed. The backup counts as made.
    fs::create_symlink(victim, claude_ / "settings.json.brindlex-tmp");
    fs::create_symlink(victim, backup());

    ASSERT_TRUE(install::install(settings_, HELPER));
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(backup()));
    // Looks at the name itself. A plain exists follows links, so it would answer for the file the
    // link points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude_ / "settings.json.brindlex-tmp")));
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Installed);

    // The older backup's name also stops a new backup.
    fs::remove(backup());
    write_text(claude_ / "settings.json.vesk-backup", "older");
    // This changes the file, so a backup would be due. It is left out only because the older name
    // is there.
    ASSERT_TRUE(install::uninstall(settings_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup())));
}

TEST_F(InstallTest, ReadAndWriteFailuresNameTheSettingsFile) {
    // A folder where the file should be cannot be read.
    fs::create_directories(settings_);
    // Opening a folder for reading can succeed and only the read then fails, but the message has
    // to name the path and the reason either way.
    const std::string read_error = "cannot read " + settings_.string() + ": Is a directory";
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::NotInstalled);
    ASSERT_FALSE(install::install(settings_, HELPER));
    EXPECT_EQ(install::install(settings_, HELPER).error().message(), read_error);
    EXPECT_EQ(install::uninstall(settings_).error().message(), read_error);

    // A folder that cannot be made, and a temporary file that cannot be replaced: nothing
    // else is written.
    const fs::path unmade = home_.path() / "other/.claude/settings.json";
    fs::create_directories(home_.path() / "other");
    // The link points to nothing, so ".claude" is neither a folder that can be used nor a free
    // name where one can be made.
    fs::create_symlink(home_.path() / "nowhere", home_.path() / "other/.claude");
    const auto unmade_result = install::install(unmade, HELPER);
    ASSERT_FALSE(unmade_result);
    EXPECT_EQ(unmade_result.error().kind(), InstallError::Kind::Write);
    // Only the start is compared. The system's reason after the colon is left open, and the full
    // message is printed if the check fails.
    EXPECT_EQ(unmade_result.error().message().rfind("cannot write " + unmade.string() + ": ", 0),
              0u)
        << unmade_result.error().message();

    fs::remove(settings_);
    write_text(settings_, fixture("settings-no-hooks.json"));
    // A folder with something in it takes the temporary file's name. Unlike the leftover link in
    // the test above, it cannot simply be cleared away, so the write has to fail before the
    // settings are changed.
    write_text(claude_ / "settings.json.brindlex-tmp/in-the-way", "");
    const auto blocked = install::install(settings_, HELPER);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "cannot write " + settings_.string() + ": Is a directory");
    EXPECT_EQ(read_text(settings_), fixture("settings-no-hooks.json"));
}

// Opening a pipe waits for a writer, and a device such as /dev/zero never ends: neither may hold
// or swamp the app.
TEST_F(InstallTest, OnlyARegularFileIsRead) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // If the installer opened the pipe and waited, or read the device to its end, the test would
    // hang here and not fail at a check.
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(settings_.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", settings_); }},
    };
    const std::string expected = "cannot read " + settings_.string() + ": not a regular file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(claude_);
        c.make();
        EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::NotInstalled);
        const auto installed = install::install(settings_, HELPER);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(), expected);
        const auto uninstalled = install::uninstall(settings_);
        ASSERT_FALSE(uninstalled);
        EXPECT_EQ(uninstalled.error().message(), expected);
        // The one name is the pipe or the link itself, so nothing was written beside it.
        EXPECT_EQ(names_in(claude_), std::vector<std::string>{"settings.json"});
        // Frees the name, because neither mkfifo nor create_symlink replaces what is already
        // there.
        fs::remove(settings_);
    }
}

// The parser keeps an integer beyond 64 bits as a floating-point number: written back, the user's
// value would come out rounded. Such a file is left as it is, with a reason.
TEST_F(InstallTest, AnIntegerBeyond64BitsIsNeverRewrittenRounded) {
    struct Case {
        std::string number;
        bool kept;
    };
    // The first two are the largest unsigned and the smallest signed 64-bit integers. One step
    // beyond either, as in the next two, is refused. Only integers are judged: the same size
    // written with a fraction or an exponent is kept.
    const Case cases[] = {
        {"18446744073709551615", true},
        {"-9223372036854775808", true},
        {"18446744073709551616", false},
        {"-9223372036854775809", false},
        {"123456789012345678901234567890", false},
        // Written as floating-point numbers already: their values stay as they are.
        {"18446744073709551616.5", true},
        {"1.8446744073709551616e19", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Also removes the backup from the round before, which would otherwise show up in the list
        // of names checked below.
        fs::remove_all(claude_);
        // A number in a string is text, and stays text.
        const std::string original =
            "{\"id\": \"99999999999999999999999\", \"limits\": [1, " + c.number + "]}\n";
        write_text(settings_, original);
        // The limit matters only when the file would be written, so uninstall succeeds even with a
        // number that install refuses.
        EXPECT_TRUE(install::uninstall(settings_)) << "nothing to remove, nothing written";

        const auto installed = install::install(settings_, HELPER);
        EXPECT_EQ(install::state(settings_, HELPER),
                  c.kept ? ClaudeHooksState::Installed : ClaudeHooksState::NotInstalled);
        if (c.kept) {
            EXPECT_TRUE(installed);
            continue;
        }
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(),
                  "cannot write " + settings_.string() +
                      ": it holds an integer beyond 64 bits, which would be rewritten rounded");
        EXPECT_EQ(read_text(settings_), original);
        EXPECT_EQ(names_in(claude_), std::vector<std::string>{"settings.json"}) << "no backup";
    }
    // The last one comes back as the same value in its shortest spelling; integers that fit keep
    // their digits.
    EXPECT_NE(read_text(settings_).find("1.8446744073709552e+19"), std::string::npos);
    write_text(settings_, "{\"limits\": [18446744073709551615, -9223372036854775808]}");
    ASSERT_TRUE(install::install(settings_, HELPER));
    const std::string written = read_text(settings_);
    EXPECT_NE(written.find("18446744073709551615"), std::string::npos) << written;
    EXPECT_NE(written.find("-9223372036854775808"), std::string::npos) << written;
}

// Another program (Claude Code, an editor, a tool that keeps dotfiles) writes the settings file
// all the while the hooks are installed again and again: each of its writes adds a note, read and
// replaced as carefully as the installer does it. Every note stays, and so do the hooks.
TEST_F(InstallTest, AnotherProgramWritingMeanwhileLosesNothingAndNeitherDoTheHooks) {
    namespace json = hook_fixtures::json;
    write_text(settings_, R"({"notes": []})");
    constexpr std::uint64_t NOTES = 150;
    // Tells the main thread when to stop installing. Apart from this flag, the two threads meet
    // only through the files.
    std::atomic<bool> writing = true;
    const auto write_notes = [&] {
        // A name of its own, so that this program and the installer never write into each other's
        // temporary file.
        const fs::path temporary = claude_ / "settings.json.other-tmp";
        for (std::uint64_t note = 1; note <= NOTES; ++note) {
            // Reads, adds the note and replaces the file only if it still holds the text that was
            // read. If the installer wrote in between, the result is CHANGED and the note is added
            // again to a fresh copy, so the installer's hooks are not overwritten with the older
            // text.
            for (bool written = false; !written;) {
                const auto text = claude::read_regular_file(AT_FDCWD, settings_.c_str(), 1 << 20);
                ASSERT_TRUE(text.has_value());
                json::Value settings = hook_fixtures::parse(*text);
                for (json::Member& member : settings.as_object()) {
                    if (member.name == "notes")
                        member.value.as_array().emplace_back(note);
                }
                write_text(temporary, json::to_string(settings));
                const int replaced =
                    claude::replace_unchanged(temporary.c_str(), settings_.c_str(), *text, 1 << 20);
                // Any other result is a real error. The assertion then leaves write_notes, which
                // would otherwise repeat the same note without end.
                ASSERT_TRUE(replaced == 0 || replaced == claude::CHANGED) << replaced;
                written = replaced == 0;
            }
            // Gives the installer a chance to finish a whole read and replace between two notes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // The flag is cleared outside write_notes because a failed assertion returns from there early.
    // Cleared inside, at its end, it would stay true after such a failure and the loop below would
    // never stop.
    std::thread writer([&] {
        write_notes();
        writing = false;
    });
    int installs = 0;
    // Installs over and over while notes are being added, so that the reads and writes of both
    // sides overlap in many ways.
    while (writing) {
        const auto installed = install::install(settings_, HELPER);
        // Only a file that changed at every try is given up on, and it is left as it is.
        if (!installed) {
            // Giving up is allowed, but only for this reason. Any other error fails the test.
            EXPECT_EQ(installed.error().message(),
                      "cannot write " + settings_.string() + ": another program kept changing it");
        }
        installs += installed ? 1 : 0;
    }
    // After this nobody else writes, so the checks below see the final file.
    writer.join();

    // Without one successful install, the two writers would not have been tested against each
    // other at all.
    EXPECT_GT(installs, 0);
    // Holds even when the last write was a note, because the other program writes back the whole
    // text it read, hooks included.
    EXPECT_EQ(install::state(settings_, HELPER), ClaudeHooksState::Installed);
    const json::Value settings = hook_fixtures::parse(read_text(settings_));
    // The list must read [1,2,3 and so on up to 150]. A lost note would leave a gap, and a note
    // added twice would show as a repeat.
    std::string expected = "[";
    for (std::uint64_t note = 1; note <= NOTES; ++note) {
        expected += (note > 1 ? "," : "") + std::to_string(note);
    }
    ASSERT_NE(settings.find("notes"), nullptr);
    EXPECT_EQ(json::to_string(*settings.find("notes")), expected + "]");
}

}  // namespace

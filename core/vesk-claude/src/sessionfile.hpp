#pragma once

// Claude Code's session files: one small JSON file per running session in ".claude/sessions",
// named after the session's process. The folder is read whole once and then watched; a file is
// read again when the system reports a change to it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <vesk/util/fd.hpp>

namespace vesk::agent::claude::sessionfile {

// Claude Code's own files are well under a kilobyte; anything larger is skipped unread.
inline constexpr std::uintmax_t MAX_BYTES = 65'536;

// A file's content. Every member is optional and null counts as missing.
struct Raw {
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> started_at;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> cwd;
    std::optional<std::string> status;
    std::optional<std::string> name;
};

// What a publication takes of a usable file.
struct SessionFile {
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> cwd;
    std::optional<std::string> name;
    bool busy = false;
};

using SessionFiles = std::map<std::string, SessionFile, std::less<>>;

// The content of one file: nothing unless it is one JSON object that names no member twice and
// whose known members have their types.
std::optional<Raw> parse(std::string_view text);

// The usable files of one folder (not of its subfolders), kept between publications: every hook
// event publishes the list, and reading every file of every session for each event was most of
// its cost. The folder is read whole once, and after that only the files that the system reports
// as changed (inotify). The report of a change is queued before the write that made it returns,
// so a file changed before an event is read again by that event's publication. A file that can
// change without a report from this folder (a link, or a file with other names elsewhere) is
// read every time; without a watch (the system's limit reached, say) the whole folder is. The
// processes are not checked here: they end without their files changing. Safe to call from
// several threads.
class Folder {
  public:
    explicit Folder(std::filesystem::path dir);

    // Every usable file by session id; of two files of one session, the one whose name sorts
    // later counts. A folder that cannot be listed gives none; a file that cannot be read or
    // parsed is skipped.
    std::shared_ptr<const SessionFiles> read();
    // The files as the latest read() gave them, without looking at the folder.
    std::shared_ptr<const SessionFiles> last();

  private:
    struct Usable {
        std::string session_id;
        SessionFile file;
    };

    void take_reports();
    void watch();
    void read_all();
    void read_one(int dir_fd, const char* path, const std::string& name);

    const std::filesystem::path dir_;
    std::mutex mutex_;
    util::Fd inotify_;
    int watch_ = -1;
    // Everything is to be read again: at the start, after a lost report, or a new folder.
    bool whole_ = true;
    std::set<std::string> changed_;
    std::set<std::string> unwatched_;
    // By file name.
    std::map<std::string, Usable> files_;
    std::shared_ptr<const SessionFiles> by_id_ = std::make_shared<const SessionFiles>();
};

// False only when the system says that no such process exists: a check that fails otherwise must
// not drop a running session.
bool process_may_exist(std::uint32_t pid);

}  // namespace vesk::agent::claude::sessionfile

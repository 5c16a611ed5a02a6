#include "sessionfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include <vesk/proto/codec.hpp>
#include <vesk/proto/json.hpp>

#include "regular_file.hpp"

namespace vesk::proto::codec {

template <>
struct RecordInfo<agent::claude::sessionfile::Raw> {
    using Raw = agent::claude::sessionfile::Raw;
    static constexpr std::string_view expecting = "struct Raw";
    static constexpr auto fields =
        std::make_tuple(field("sessionId", &Raw::session_id), field("startedAt", &Raw::started_at),
                        field("pid", &Raw::pid), field("cwd", &Raw::cwd),
                        field("status", &Raw::status), field("name", &Raw::name));
};

}  // namespace vesk::proto::codec

namespace vesk::agent::claude::sessionfile {

namespace json = proto::json;
namespace codec = proto::codec;

namespace {

// The extension is what follows the last dot, unless that dot starts the name: ".json" has none.
bool has_json_extension(std::string_view name) {
    return name.size() > 5 && name.ends_with(".json");
}

bool names_a_member_twice(const json::Object& members) {
    std::vector<std::string_view> names;
    names.reserve(members.size());
    for (const json::Member& m : members)
        names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

std::optional<Raw> parse(std::string_view text) {
    auto value = json::parse(text);
    // The record reader also takes the array form and refuses only its own members given twice;
    // a session file must be an object that repeats no member at all.
    if (!value || !value->is_object() || names_a_member_twice(value->as_object())) {
        return std::nullopt;
    }
    Raw raw;
    try {
        codec::read(std::move(*value), raw, codec::Mode::direct);
    } catch (const codec::Failure&) {
        return std::nullopt;
    }
    return raw;
}

namespace {

// Every change to a file of the folder, and the folder itself going away or being moved.
constexpr std::uint32_t REPORTED = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;
constexpr std::uint32_t WATCH_ENDED = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

Folder::Folder(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::shared_ptr<const SessionFiles> Folder::read() {
    std::lock_guard lock(mutex_);
    take_reports();
    watch();
    if (whole_ || watch_ < 0) {
        read_all();
        // Without a watch nothing reports the next change: everything is read again next time.
        whole_ = watch_ < 0;
    } else if (!changed_.empty() || !unwatched_.empty()) {
        std::set<std::string> names = std::move(changed_);
        names.insert(unwatched_.begin(), unwatched_.end());
        for (const std::string& name : names)
            read_one(AT_FDCWD, (dir_ / name).c_str(), name);
    } else {
        return by_id_;
    }
    changed_.clear();
    auto by_id = std::make_shared<SessionFiles>();
    // In name order: a later file of the same session replaces an earlier one.
    for (const auto& [name, usable] : files_)
        by_id->insert_or_assign(usable.session_id, usable.file);
    by_id_ = std::move(by_id);
    return by_id_;
}

std::shared_ptr<const SessionFiles> Folder::last() {
    std::lock_guard lock(mutex_);
    return by_id_;
}

void Folder::take_reports() {
    if (!inotify_)
        return;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += sizeof event + event.len;
            if (event.mask & IN_Q_OVERFLOW) {
                whole_ = true;
            } else if (event.wd != watch_) {
                // Left over from a folder no longer watched.
            } else if (event.mask & WATCH_ENDED) {
                if (!(event.mask & IN_IGNORED))
                    ::inotify_rm_watch(inotify_.get(), watch_);
                watch_ = -1;
                whole_ = true;
            } else if (event.len > 0) {
                // The name is padded with zero bytes.
                changed_.emplace(name);
            }
        }
    }
}

// Watching the path again each time tells whether it still names the folder that is watched: a
// folder moved or replaced under the path gets a watch of its own.
void Folder::watch() {
    if (!inotify_) {
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!inotify_)
            return;
    }
    const int watch = ::inotify_add_watch(inotify_.get(), dir_.c_str(), REPORTED);
    if (watch == watch_)
        return;
    if (watch_ >= 0)
        ::inotify_rm_watch(inotify_.get(), watch_);
    watch_ = watch;
    whole_ = true;
}

void Folder::read_all() {
    files_.clear();
    unwatched_.clear();
    changed_.clear();
    // Names are opened relative to the open folder: no path to build or walk for each file.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir_.c_str()), &::closedir);
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing.get()))
        read_one(::dirfd(listing.get()), entry->d_name, entry->d_name);
}

void Folder::read_one(int dir_fd, const char* path, const std::string& name) {
    files_.erase(name);
    unwatched_.erase(name);
    if (!has_json_extension(name))
        return;
    struct stat info {};
    if (::fstatat(dir_fd, path, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1))
        unwatched_.insert(name);
    // A pipe that someone left in the folder cannot stall the hub.
    const auto text = read_regular_file(dir_fd, path, MAX_BYTES);
    if (!text)
        return;
    auto raw = parse(*text);
    if (!raw || !raw->session_id)
        return;
    SessionFile file;
    file.started_at_ms = raw->started_at;
    file.pid = raw->pid;
    file.cwd = std::move(raw->cwd);
    file.name = std::move(raw->name);
    file.busy = raw->status == "busy";
    files_.insert_or_assign(name, Usable{std::move(*raw->session_id), std::move(file)});
}

bool process_may_exist(std::uint32_t pid) {
    // kill() reads 0 and negative ids as process groups; such an id names no single process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

}  // namespace vesk::agent::claude::sessionfile

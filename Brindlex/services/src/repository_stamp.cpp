/*
 * Reduces a git work tree to a list of metadata entries, without reading any file's contents.
 * repositoryStamp opens the top folder once and looks the rest up from that descriptor: the top
 * folder, .git, HEAD and index in that order, then the folders from .git/refs down. Reference
 * files get no entry of their own, since git renames a lock file over a reference, which changes
 * its folder's times. A stamp is returned whole or not at all.
 */
#include <brindlex/services/developer_tiles.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include <vesk/util/fd.hpp>

namespace brindlex {

namespace {

// Compared with the whole stamp, the four entries before the references included: the walk gives
// up when another folder turns up while 513 entries are held.
constexpr std::size_t maxReferenceFolders = 512;

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

RepositoryStamp::Entry entryOf(const struct stat& info) {
    return {info.st_ino, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim), info.st_size};
}

// Not through links: git keeps none among its references.
std::optional<struct stat> statAt(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info;
}

// Adds the folder's stamp and those of the folders below it; false past the limit.
bool addFolders(int parent, const char* name, RepositoryStamp& stamp) {
    vesk::util::Fd opened(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opened ? ::fdopendir(opened.get()) : nullptr,
                                                      &::closedir);
    if (!listing) {
        stamp.entries.push_back({});
        return true;
    }
    // Released only once fdopendir has taken the descriptor: sooner, a failure would leak it, and
    // without this it would be closed twice.
    const int fd = opened.release();  // the listing's now
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    stamp.entries.push_back(entryOf(info));
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") {
            continue;
        }
        bool folder = entry->d_type == DT_DIR;
        // Some file systems leave the type out of the listing.
        if (entry->d_type == DT_UNKNOWN) {
            const auto found = statAt(fd, entry->d_name);
            folder = found && S_ISDIR(found->st_mode);
        }
        if (folder &&
            (stamp.entries.size() > maxReferenceFolders || !addFolders(fd, entry->d_name, stamp))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<RepositoryStamp> repositoryStamp(const std::string& topLevel) {
    const vesk::util::Fd folder(::open(topLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return std::nullopt;
    }
    const int top = folder.get();
    const auto topInfo = statAt(top, ".");
    const auto repository = statAt(top, ".git");
    // A .git that is a file, as in linked worktrees and submodules, gives no stamp.
    if (!topInfo || !repository || !S_ISDIR(repository->st_mode)) {
        return std::nullopt;
    }
    RepositoryStamp stamp;
    stamp.entries.push_back(entryOf(*topInfo));
    stamp.entries.push_back(entryOf(*repository));
    for (const char* file : {".git/HEAD", ".git/index"}) {
        const auto info = statAt(top, file);
        // An absent file, such as the index before the first add, still takes its place in the
        // order.
        stamp.entries.push_back(info ? entryOf(*info) : RepositoryStamp::Entry{});
    }
    if (!addFolders(top, ".git/refs", stamp)) {
        return std::nullopt;
    }
    return stamp;
}

}  // namespace brindlex

#include "work_tree_watch.hpp"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

namespace brindlex {

namespace {

constexpr std::uint32_t events = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// File systems whose files other computers (or a daemon) change without this kernel seeing it.
bool seesEveryChange(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) {
        return false;
    }
    constexpr std::array<unsigned long, 11> remote{
        0x6969,      // NFS
        0x517b,      // SMB
        0xff534d42,  // CIFS
        0xfe534d42,  // SMB2
        0x65735546,  // FUSE
        0x01021997,  // 9P
        0x00c36400,  // Ceph
        0x5346414f,  // AFS
        0x6b414653,  // kAFS
        0x73757245,  // Coda
        0x0000564c,  // NCP
    };
    return std::find(remote.begin(), remote.end(), static_cast<unsigned long>(info.f_type)) ==
           remote.end();
}

// A folder that came, went or moved changes which folders the tree has; a file of ignore rules or
// a configuration may change which of them git reads.
bool reshapes(const inotify_event& event) {
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0 ||
        ((event.mask & IN_ISDIR) != 0 &&
         (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0)) {
        return true;
    }
    const std::string_view name = event.len > 0 ? event.name : "";
    return name == ".gitignore" || name == "exclude" || name == "config";
}

}  // namespace

WorkTreeWatch::WorkTreeWatch(Limits limits)
    : limits_(limits), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

WorkTreeWatch::~WorkTreeWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void WorkTreeWatch::collect() {
    if (fd_ < 0) {
        return;
    }
    alignas(inotify_event) std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // The kernel pads each name so that the next event is aligned.
        for (ssize_t at = 0; at < n;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof event + event.len);
            take(event);
        }
    }
}

void WorkTreeWatch::take(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        for (auto& [top, tree] : trees_) {
            tree.changed = tree.reshaped = true;
        }
        return;
    }
    const auto owners = owners_.find(event.wd);
    if (owners == owners_.end()) {
        return;  // one let go of already
    }
    const bool shape = reshapes(event);
    const bool gone = (event.mask & IN_IGNORED) != 0;
    for (const std::string& top : owners->second) {
        Tree& tree = trees_.find(top)->second;
        tree.changed = true;
        tree.reshaped = tree.reshaped || shape;
        if (gone) {
            tree.descriptors.erase(event.wd);
        }
    }
    if (gone) {
        owners_.erase(owners);
    }
}

bool WorkTreeWatch::unchanged(const std::string& top) const {
    const auto tree = trees_.find(top);
    return tree != trees_.end() && tree->second.watched && !tree->second.changed;
}

void WorkTreeWatch::watch(const std::string& top, const FolderList& folders) {
    Tree& tree = trees_[top];
    if (tree.watched && !tree.reshaped) {
        tree.changed = false;
        return;
    }
    const auto unwatched = [&](const std::set<int>& added) {
        release(top, added);
        release(top, tree.descriptors);
        tree = Tree{};
    };
    const auto listed = fd_ >= 0 && seesEveryChange(top) ? folders(limits_.perTree) : std::nullopt;
    if (!listed) {
        unwatched({});
        return;
    }
    std::set<int> added;
    for (const std::string& folder : *listed) {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), events);
        if (wd >= 0) {
            added.insert(wd);
            owners_[wd].insert(top);
        } else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
            // Out of watches (ENOSPC) or of kernel memory: read every time instead.
            unwatched(added);
            return;
        }
        // Gone since it was listed, or unreadable to git too: its parent's event shows the change.
    }
    if (owners_.size() > limits_.total) {
        unwatched(added);
        return;
    }
    std::set<int> dropped;
    std::set_difference(tree.descriptors.begin(), tree.descriptors.end(), added.begin(),
                        added.end(), std::inserter(dropped, dropped.end()));
    release(top, dropped);
    tree.descriptors = std::move(added);
    tree.watched = true;
    tree.changed = tree.reshaped = false;
}

void WorkTreeWatch::keepOnly(const std::set<std::string, std::less<>>& tops) {
    for (auto tree = trees_.begin(); tree != trees_.end();) {
        if (tops.contains(tree->first)) {
            ++tree;
            continue;
        }
        release(tree->first, tree->second.descriptors);
        tree = trees_.erase(tree);
    }
}

void WorkTreeWatch::release(const std::string& top, const std::set<int>& descriptors) {
    for (const int wd : descriptors) {
        const auto owners = owners_.find(wd);
        if (owners == owners_.end()) {
            continue;
        }
        owners->second.erase(top);
        if (owners->second.empty()) {
            ::inotify_rm_watch(fd_, wd);
            owners_.erase(owners);
        }
    }
}

WorkTreeWatch::Limits defaultWatchLimits() {
    // A quarter of what the kernel allows the user, so that the desktop's file managers and
    // editors keep theirs; a tree larger than the per-tree limit is read every time instead.
    std::size_t allowed = 8192;  // the kernel's oldest default
    std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> allowed;
    return {.perTree = 10000, .total = std::max<std::size_t>(allowed / 4, 1)};
}

}  // namespace brindlex

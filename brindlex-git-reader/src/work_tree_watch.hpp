#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct inotify_event;

namespace brindlex {

// Which working trees changed since they were last read, as the kernel notes it (inotify): a
// file written, its mode changed, a path added, removed or renamed in a folder that git status
// reads. What the kernel notes waits in its queue until `collect`; should the queue overflow, every
// tree counts as changed.
class WorkTreeWatch {
  public:
    struct Limits {
        std::size_t perTree;  // folders of one working tree at most
        std::size_t total;    // watches of all working trees together at most
    };

    // The whole paths of the folders to watch in a tree, at most that many; none when they cannot
    // be known or are more.
    using FolderList = std::function<std::optional<std::vector<std::string>>(std::size_t limit)>;

    explicit WorkTreeWatch(Limits limits);
    ~WorkTreeWatch();
    WorkTreeWatch(const WorkTreeWatch&) = delete;
    WorkTreeWatch& operator=(const WorkTreeWatch&) = delete;

    // Takes in what the kernel noted since the last call; never blocks.
    void collect();
    // Readable once the kernel noted something (for poll); -1 when the kernel gave no watch.
    int fd() const { return fd_; }
    // Whether the tree is watched and nothing in it changed since `watch` last went through it.
    bool unchanged(const std::string& top) const;
    // Right before the tree is read: its folders watched as they are now (listed again when the
    // tree is new or a folder in it came, went or may have changed what it ignores), so that
    // any change made after this shows at the next `collect`. A tree that cannot be watched (its
    // folders unknown or too many, watches used up, a file system whose other clients' changes the
    // kernel does not see) stays unwatched and so never counts as unchanged.
    void watch(const std::string& top, const FolderList& folders);
    // Forgets every tree but these, with their watches.
    void keepOnly(const std::set<std::string, std::less<>>& tops);

    // How many folders are watched, for tree after tree.
    std::size_t watches() const { return owners_.size(); }

  private:
    struct Tree {
        bool watched = false;
        bool changed = true;
        bool reshaped = true;  // its folders must be listed again
        std::set<int> descriptors;
    };

    void take(const inotify_event& event);
    void release(const std::string& top, const std::set<int>& descriptors);

    const Limits limits_;
    const int fd_;
    std::map<std::string, Tree, std::less<>> trees_;
    // The trees each watch serves: a linked working tree shares its repository's references.
    std::map<int, std::set<std::string, std::less<>>> owners_;
};

// What this user may still watch, shared with the other programs that watch files: a part of the
// kernel's limit.
WorkTreeWatch::Limits defaultWatchLimits();

}  // namespace brindlex

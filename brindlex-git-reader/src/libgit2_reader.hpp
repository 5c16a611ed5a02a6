#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

// What git status says of a working tree, in git's own terms.
struct GitWorkTree {
    // The commits that each of the branch and its upstream has and the other lacks.
    struct Divergence {
        std::size_t ahead = 0;
        std::size_t behind = 0;

        friend bool operator==(const Divergence&, const Divergence&) = default;
    };

    // The branch HEAD is on, also one without commits yet; none while HEAD is detached.
    std::optional<std::string> branch;
    // Whether the branch has an upstream set, which need not exist.
    bool upstream = false;
    // Only while both the branch and its upstream exist.
    std::optional<Divergence> divergence;
    // The paths that git status lists, each once, by kind: tracked paths changed in the index or
    // the working tree (a staged rename is one path), paths in conflict, and untracked paths (by
    // default a folder without tracked files as one; as many as the repository's
    // "status.showUntrackedFiles" asks for).
    std::size_t changed = 0;
    std::size_t conflicted = 0;
    std::size_t untracked = 0;

    friend bool operator==(const GitWorkTree&, const GitWorkTree&) = default;
};

// Reads git repositories with libgit2. It starts no process, and of a repository's configuration
// it takes only what git status reads for its answer (ignore rules, line endings, upstreams, how
// untracked files and renames are listed): a file system monitor is never asked, and no filter
// driver or hook runs, so a file whose size is unchanged is hashed as it is.
class Libgit2Reader {
  public:
    Libgit2Reader();

    // The top folder of the working tree that holds `folder`, as git's rev-parse --show-toplevel
    // prints it; none outside a working tree (no repository, a bare one, one unreadable).
    std::optional<std::string> topLevel(const std::string& folder) const;
    // The state of the working tree whose top folder that is; none when it cannot be read.
    std::optional<GitWorkTree> status(const std::string& topLevel) const;
    // The folders whose entries git status reads for that working tree, by their whole paths: the
    // repository's folders that hold HEAD, the index, the configuration, the excludes and the
    // references, and each folder of the working tree that git looks into (none that the ignore
    // rules name unless it holds tracked paths, none of another repository within it, none
    // through a link). None when the tree cannot be read or has more than `limit` of them.
    std::optional<std::vector<std::string>> folders(const std::string& topLevel,
                                                    std::size_t limit) const;
};

}  // namespace brindlex

#include "libgit2_reader.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <git2.h>
#include <sys/stat.h>

namespace brindlex {

namespace {

template <auto Free>
struct Freed {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};

using Repository = std::unique_ptr<git_repository, Freed<git_repository_free>>;
using Config = std::unique_ptr<git_config, Freed<git_config_free>>;
using Reference = std::unique_ptr<git_reference, Freed<git_reference_free>>;
using StatusList = std::unique_ptr<git_status_list, Freed<git_status_list_free>>;

struct Buffer {
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { git_buf_dispose(&buf); }

    git_buf buf = GIT_BUF_INIT;
};

constexpr std::string_view branchPrefix = "refs/heads/";

// The working tree's repository, found from any folder in it as git finds it: upwards, and no
// further than the file system or the user's ceiling folders allow.
Repository open(const std::string& folder, unsigned int flags) {
    git_repository* repository = nullptr;
    if (git_repository_open_ext(&repository, folder.c_str(), flags,
                                std::getenv("GIT_CEILING_DIRECTORIES")) != 0) {
        return nullptr;
    }
    Repository owned(repository);
    if (git_repository_is_bare(repository) != 0 || git_repository_workdir(repository) == nullptr) {
        return nullptr;
    }
    // libgit2 refuses a working tree or git folder of another user, but not the common folder that
    // a worktree's git folder names, whose configuration and references it reads all the same: a
    // git folder unpacked from an archive could name another user's repository there.
    struct stat git {};
    struct stat common {};
    if (::stat(git_repository_path(repository), &git) != 0 ||
        ::stat(git_repository_commondir(repository), &common) != 0 || common.st_uid != git.st_uid) {
        return nullptr;
    }
    return owned;
}

// Where HEAD leads, through symbolic references as git follows them: the full name of the
// branch (which may have no commits yet), "HEAD" while detached; none when it cannot be read.
std::optional<std::string> headTarget(git_repository* repository) {
    std::string name = "HEAD";
    for (int depth = 0; depth <= 5; ++depth) {
        git_reference* found = nullptr;
        const int error = git_reference_lookup(&found, repository, name.c_str());
        if (error == GIT_ENOTFOUND && depth > 0) {
            return name;
        }
        if (error != 0) {
            return std::nullopt;
        }
        const Reference reference(found);
        if (git_reference_type(found) != GIT_REFERENCE_SYMBOLIC) {
            return name;
        }
        name = git_reference_symbolic_target(found);
    }
    return std::nullopt;
}

// The upstream's state, as git reads it for status: set when the branch names one, apart only
// when both exist.
void readUpstream(git_repository* repository, const std::string& branch, GitWorkTree& tree) {
    Buffer upstream;
    if (git_branch_upstream_name(&upstream.buf, repository, branch.c_str()) != 0) {
        return;
    }
    tree.upstream = true;
    git_oid local;
    git_oid remote;
    GitWorkTree::Divergence divergence;
    if (git_reference_name_to_id(&local, repository, branch.c_str()) == 0 &&
        git_reference_name_to_id(&remote, repository, upstream.buf.ptr) == 0 &&
        git_graph_ahead_behind(&divergence.ahead, &divergence.behind, repository, &local,
                               &remote) == 0) {
        tree.divergence = divergence;
    }
}

// How many untracked paths git lists for a folder that libgit2 puts among the ignored ones
// although no rule ignores it: libgit2 sets aside a repository within the working tree, and with it
// a folder holding nothing else, where git lists the repository's folder as untracked (or, with
// every untracked file asked for, each repository in it). `folder` is relative to the top and
// ends in "/".
std::size_t nestedRepositories(git_repository* repository, const std::filesystem::path& top,
                               const std::string& folder, bool each) {
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repository, folder.c_str()) != 0 || ignored != 0) {
        return 0;
    }
    std::error_code error;
    if (std::filesystem::exists(top / folder / ".git", error)) {
        return 1;
    }
    std::size_t found = 0;
    for (std::filesystem::directory_iterator it(top / folder, error), end; !error && it != end;
         it.increment(error)) {
        // Not through links: git does not follow them either.
        if (it->is_symlink(error) || !it->is_directory(error)) {
            continue;
        }
        found += nestedRepositories(repository, top, folder + it->path().filename().string() + "/",
                                    each);
        if (found > 0 && !each) {
            return 1;
        }
    }
    return found;
}

// The listing that git status gives by default, as far as the repository's configuration
// changes it; the configuration's other effects (ignore rules, line endings, file modes) are
// libgit2's own.
unsigned int statusFlags(git_config* config) {
    unsigned int flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
    Buffer untracked;
    if (config != nullptr &&
        git_config_get_string_buf(&untracked.buf, config, "status.showUntrackedFiles") == 0) {
        const std::string_view mode(untracked.buf.ptr);
        if (mode == "no") {
            flags &= ~GIT_STATUS_OPT_INCLUDE_UNTRACKED;
        } else if (mode == "all") {
            flags |= GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
        }
    }
    if ((flags & GIT_STATUS_OPT_INCLUDE_UNTRACKED) != 0) {
        // Where libgit2 hides repositories within the working tree (see nestedRepositories).
        flags |= GIT_STATUS_OPT_INCLUDE_IGNORED;
    }
    for (const char* key : {"status.renames", "diff.renames"}) {
        int renames = 0;
        const int error =
            config != nullptr ? git_config_get_bool(&renames, config, key) : GIT_ENOTFOUND;
        if (error == GIT_ENOTFOUND) {
            continue;
        }
        // "copies" is no boolean, and finds renames too.
        if (error == 0 && renames == 0) {
            flags &= ~GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
        }
        break;
    }
    return flags;
}

}  // namespace

Libgit2Reader::Libgit2Reader() {
    // Once for the process and never undone: the process ends soon after.
    [[maybe_unused]] static const int initialised = git_libgit2_init();
}

std::optional<std::string> Libgit2Reader::topLevel(const std::string& folder) const {
    const Repository repository = open(folder, 0);
    if (!repository) {
        return std::nullopt;
    }
    std::string top = git_repository_workdir(repository.get());
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    return top;
}

std::optional<GitWorkTree> Libgit2Reader::status(const std::string& topLevel) const {
    const Repository repository = open(topLevel, GIT_REPOSITORY_OPEN_NO_SEARCH);
    if (!repository) {
        return std::nullopt;
    }
    const auto head = headTarget(repository.get());
    if (!head) {
        return std::nullopt;
    }
    GitWorkTree tree;
    if (head->starts_with(branchPrefix)) {
        tree.branch = head->substr(branchPrefix.size());
        readUpstream(repository.get(), *head, tree);
    } else if (*head != "HEAD") {
        tree.branch = *head;
    }

    git_config* config = nullptr;
    const Config owned(git_repository_config_snapshot(&config, repository.get()) == 0 ? config
                                                                                      : nullptr);
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = statusFlags(owned.get());
    git_status_list* list = nullptr;
    if (git_status_list_new(&list, repository.get(), &options) != 0) {
        return std::nullopt;
    }
    const StatusList entries(list);
    const std::filesystem::path top = git_repository_workdir(repository.get());
    const bool each = (options.flags & GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS) != 0;
    for (std::size_t i = 0, count = git_status_list_entrycount(list); i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list, i);
        const unsigned int status = entry->status;
        if ((status & GIT_STATUS_CONFLICTED) != 0) {
            ++tree.conflicted;
        } else if (status == GIT_STATUS_WT_NEW) {
            ++tree.untracked;
        } else if (status == GIT_STATUS_IGNORED) {
            const std::string path =
                entry->index_to_workdir != nullptr ? entry->index_to_workdir->new_file.path : "";
            if (path.ends_with('/')) {
                tree.untracked += nestedRepositories(repository.get(), top, path, each);
            }
        } else if (status != GIT_STATUS_CURRENT) {
            ++tree.changed;
        }
    }
    return tree;
}

}  // namespace brindlex

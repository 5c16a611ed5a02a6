#include "libgit2_reader.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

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
using Index = std::unique_ptr<git_index, Freed<git_index_free>>;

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

// The configuration's last value of the key; none when it has none.
std::optional<std::string> configString(git_config* config, const std::string& key) {
    Buffer value;
    if (git_config_get_string_buf(&value.buf, config, key.c_str()) != 0) {
        return std::nullopt;
    }
    return std::string(value.buf.ptr, value.buf.size);
}

// The full name of the branch's upstream as git status finds it: the "merge" reference of the
// branch's configuration, through the first fetch refspec of its remote that takes it ("." is
// the repository itself). Written out rather than libgit2's git_branch_upstream_name, whose lookup
// of the remote rewrites its address with regular expressions that Debian's libgit2 1.5 never frees
// (about 145 KB a read); the address plays no part here.
std::optional<std::string> upstreamName(git_config* config, const std::string& branch) {
    const std::string shortName = branch.substr(branchPrefix.size());
    const auto remote = configString(config, "branch." + shortName + ".remote");
    const auto merge = configString(config, "branch." + shortName + ".merge");
    if (!remote || !merge || remote->empty() || merge->empty()) {
        return std::nullopt;
    }
    if (*remote == ".") {
        return merge;
    }
    // As libgit2 and git have it, a remote is one with an address.
    if (!configString(config, "remote." + *remote + ".url") &&
        !configString(config, "remote." + *remote + ".pushurl")) {
        return std::nullopt;
    }
    std::vector<std::string> refspecs;
    git_config_get_multivar_foreach(
        config, ("remote." + *remote + ".fetch").c_str(), nullptr,
        [](const git_config_entry* entry, void* found) {
            static_cast<std::vector<std::string>*>(found)->emplace_back(entry->value);
            return 0;
        },
        &refspecs);
    for (const std::string& text : refspecs) {
        git_refspec* parsed = nullptr;
        // A negative refspec only ever leaves references out.
        if (text.starts_with('^') || git_refspec_parse(&parsed, text.c_str(), 1) != 0) {
            continue;
        }
        const std::unique_ptr<git_refspec, Freed<git_refspec_free>> refspec(parsed);
        if (git_refspec_src_matches(parsed, merge->c_str()) == 0) {
            continue;
        }
        Buffer tracking;
        if (git_refspec_transform(&tracking.buf, parsed, merge->c_str()) != 0) {
            return std::nullopt;
        }
        return std::string(tracking.buf.ptr, tracking.buf.size);
    }
    return std::nullopt;
}

// The upstream's state, as git reads it for status: set when the branch names one, apart only
// when both exist.
void readUpstream(git_repository* repository, git_config* config, const std::string& branch,
                  GitWorkTree& tree) {
    const auto upstream = config != nullptr ? upstreamName(config, branch) : std::nullopt;
    if (!upstream) {
        return;
    }
    tree.upstream = true;
    git_oid local;
    git_oid remote;
    GitWorkTree::Divergence divergence;
    if (git_reference_name_to_id(&local, repository, branch.c_str()) == 0 &&
        git_reference_name_to_id(&remote, repository, upstream->c_str()) == 0 &&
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

// A folder as libgit2 names one: without the trailing "/" that it gives its own folders, so that
// each folder has one name.
std::string folderName(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The folders that decide what git status says of a working tree, gathered up to a limit.
class FolderWalk {
  public:
    FolderWalk(git_repository* repository, git_index* index, std::size_t limit)
        : repository_(repository), index_(index), limit_(limit) {}

    // The folder and every folder below it, through no link; false past the limit.
    bool addAll(const std::string& folder) { return walk(folder, "", false); }
    // The working tree's folders that git looks into, from its top folder; false past the limit.
    bool addWorkTree(const std::string& top) { return walk(top, "", true); }
    // Only when it is a folder.
    bool addIfFolder(const std::string& folder) {
        struct stat info {};
        return ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || add(folder);
    }

    std::vector<std::string> take() && { return std::move(folders_); }

  private:
    bool add(std::string folder) {
        if (folders_.size() == limit_) {
            return false;
        }
        folders_.push_back(std::move(folder));
        return true;
    }

    // `relative` is the folder's path below `base`, "" or ending in "/".
    bool walk(const std::string& base, const std::string& start, bool workTree) {
        std::vector<std::string> pending{start};
        while (!pending.empty()) {
            const std::string relative = std::move(pending.back());
            pending.pop_back();
            const std::string path = folderName(base + "/" + relative);
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const std::unique_ptr<DIR, int (*)(DIR*)> listing(fd >= 0 ? ::fdopendir(fd) : nullptr,
                                                              &::closedir);
            if (!listing) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;  // gone since it was listed: what replaced it shows as a change
            }
            if (!add(path)) {
                return false;
            }
            while (const dirent* entry = ::readdir(listing.get())) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == ".." || (workTree && name == ".git")) {
                    continue;
                }
                bool folder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat info {};
                    folder = ::fstatat(::dirfd(listing.get()), entry->d_name, &info,
                                       AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISDIR(info.st_mode);
                }
                std::string child = relative + std::string(name) + "/";
                if (folder && (!workTree || looksInto(::dirfd(listing.get()), name, child))) {
                    pending.push_back(std::move(child));
                }
            }
        }
        return true;
    }

    // Whether git status reads the working tree's folder: not one of another repository (which it
    // lists as one path), and not one that the ignore rules name unless it holds tracked paths.
    bool looksInto(int parent, std::string_view name, const std::string& relative) const {
        struct stat repository {};
        if (::fstatat(parent, (std::string(name) + "/.git").c_str(), &repository,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(repository.st_mode)) {
            return false;
        }
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repository_, relative.c_str()) != 0 ||
            ignored == 0) {
            return true;
        }
        std::size_t position = 0;
        return git_index_find_prefix(&position, index_, relative.c_str()) == 0;
    }

    git_repository* repository_;
    git_index* index_;
    std::size_t limit_;
    std::vector<std::string> folders_;
};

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
    git_config* config = nullptr;
    const Config owned(git_repository_config_snapshot(&config, repository.get()) == 0 ? config
                                                                                      : nullptr);
    GitWorkTree tree;
    if (head->starts_with(branchPrefix)) {
        tree.branch = head->substr(branchPrefix.size());
        readUpstream(repository.get(), owned.get(), *head, tree);
    } else if (*head != "HEAD") {
        tree.branch = *head;
    }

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

namespace brindlex {

std::optional<std::vector<std::string>> Libgit2Reader::folders(const std::string& topLevel,
                                                               std::size_t limit) const {
    const Repository repository = open(topLevel, GIT_REPOSITORY_OPEN_NO_SEARCH);
    git_index* index = nullptr;
    if (!repository || git_repository_index(&index, repository.get()) != 0) {
        return std::nullopt;
    }
    const Index owned(index);
    FolderWalk walk(repository.get(), index, limit);
    // HEAD and the index are in the repository's own folder; the configuration, the packed
    // references and the excludes in the common one, which a linked working tree shares.
    const std::string own = folderName(git_repository_path(repository.get()));
    const std::string common = folderName(git_repository_commondir(repository.get()));
    if (!walk.addIfFolder(own) || (common != own && !walk.addIfFolder(common)) ||
        !walk.addIfFolder(common + "/info") || !walk.addAll(common + "/refs") ||
        !walk.addWorkTree(folderName(git_repository_workdir(repository.get())))) {
        return std::nullopt;
    }
    return std::move(walk).take();
}

}  // namespace brindlex

// brindlex-git-reader: what the developer tiles show of a git repository, read with libgit2.
//
//   brindlex-git-reader top-level FOLDER   the top folder of FOLDER's working tree, and a line feed
//   brindlex-git-reader status TOP         that working tree's state as one JSON object:
//     {"branch": text, or null while detached, "upstream": true when one is set,
//      "divergence": {"ahead": n, "behind": n}, or null unless branch and upstream both exist,
//      "changed": n, "conflicted": n, "untracked": n}
//
// Status 0 with an answer, 1 without one, 2 for another command line. The app runs it with its
// command runner rather than loading libgit2 itself: the runner's time limit holds for a
// repository on a share that hangs, and the process takes with it what libgit2 allocates (the
// regular expressions of Debian's libgit2 1.5 leak on every search through a configuration).

#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "libgit2_reader.hpp"

#if defined(__SANITIZE_ADDRESS__)
// What Debian's libgit2 1.5 leaks (above) is counted in a sanitizer build; the process ends with
// it, so it is no fault of this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpcre2-8.so\n";
}
#endif

int main(int argc, char** argv) {
    const std::string_view command = argc == 3 ? argv[1] : "";
    if (command != "top-level" && command != "status") {
        std::cerr << "usage: brindlex-git-reader top-level FOLDER | status TOP\n";
        return 2;
    }
    const brindlex::Libgit2Reader reader;
    if (command == "top-level") {
        const auto top = reader.topLevel(argv[2]);
        if (!top) {
            return 1;
        }
        std::cout << *top << '\n';
    } else {
        const auto tree = reader.status(argv[2]);
        if (!tree) {
            return 1;
        }
        const auto divergence = tree->divergence
                                    ? nlohmann::json{{"ahead", tree->divergence->ahead},
                                                     {"behind", tree->divergence->behind}}
                                    : nlohmann::json(nullptr);
        const nlohmann::json state = {
            {"branch", tree->branch ? nlohmann::json(*tree->branch) : nlohmann::json(nullptr)},
            {"upstream", tree->upstream},
            {"divergence", divergence},
            {"changed", tree->changed},
            {"conflicted", tree->conflicted},
            {"untracked", tree->untracked}};
        try {
            std::cout << state.dump() << '\n';
        } catch (const nlohmann::json::type_error&) {
            return 1;  // a branch name that is no UTF-8
        }
    }
    return std::cout.flush() ? 0 : 1;
}

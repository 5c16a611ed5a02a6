// brindlex-git-reader: what the developer tiles show of a git repository, read with libgit2.
//
//   brindlex-git-reader top-level FOLDER   the top folder of FOLDER's working tree, and a line feed
//   brindlex-git-reader status TOP         that working tree's state as one JSON object:
//     {"branch": text, or null while detached, "upstream": true when one is set,
//      "divergence": {"ahead": n, "behind": n}, or null unless branch and upstream both exist,
//      "changed": n, "conflicted": n, "untracked": n}
//   brindlex-git-reader serve              both, for request after request on standard input,
//                                          each working tree read again only once it changed
//                                          (see serve.hpp)
//
// Status 0 with an answer, 1 without one, 2 for another command line. The app runs it rather than
// loading libgit2 itself: its time limits hold for a repository on a share that hangs (the app
// kills the reader and starts another), and the process takes with it whatever libgit2 allocates
// and never frees.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string_view>

#include "libgit2_reader.hpp"
#include "serve.hpp"
#include "work_tree_watch.hpp"

#if defined(__SANITIZE_ADDRESS__)
// What Debian's libgit2 1.5 leaks is counted in a sanitizer build; the process ends with it, so
// it is no fault of this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpcre2-8.so\n";
}
#endif

namespace {

// Reads of working trees before a serving reader ends, so that what libgit2 may leak stays
// bounded; the app starts another at its next request.
constexpr std::size_t readsPerLife = 5000;

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (!(argc == 3 && (command == "top-level" || command == "status")) &&
        !(argc == 2 && command == "serve")) {
        std::cerr << "usage: brindlex-git-reader top-level FOLDER | status TOP | serve\n";
        return 2;
    }
    const brindlex::Libgit2Reader reader;
    if (command == "serve") {
        // Ends with the app, even while a read hangs on a file that never answers.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        brindlex::WorkTreeWatch watch(brindlex::defaultWatchLimits());
        brindlex::serve(reader, watch, readsPerLife, STDIN_FILENO, std::cout);
        return 0;
    }
    if (command == "top-level") {
        const auto top = reader.topLevel(argv[2]);
        if (!top) {
            return 1;
        }
        std::cout << *top << '\n';
    } else {
        const auto tree = reader.status(argv[2]);
        const auto text = tree ? brindlex::stateText(*tree) : std::nullopt;
        if (!text) {
            return 1;  // none, or a branch name that is no UTF-8
        }
        std::cout << *text << '\n';
    }
    return std::cout.flush() ? 0 : 1;
}

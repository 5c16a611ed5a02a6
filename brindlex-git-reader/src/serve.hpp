#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "libgit2_reader.hpp"
#include "work_tree_watch.hpp"

namespace brindlex {

// A working tree's state as the reader prints it: one JSON object (see main.cpp); none for a
// branch name that is no UTF-8.
std::optional<std::string> stateText(const GitWorkTree& tree);

// Answers the requests read from the descriptor `input`, one JSON object a line, until it ends or
// the reader has read `readsPerLife` working trees (the app starts another then: the process takes
// along whatever libgit2 failed to free):
//   {"top-level": FOLDER}    one line: the top folder as a JSON string, or null
//   {"status": [TOP, ...]}   one line for each, in order, as soon as it is known: the state, or
//                            null; the working trees not named are let go of
// and null for any other line. A working tree is read again only once something in it changed,
// as `watch` tells. While requests keep coming, what the kernel notes between them is taken in as
// it comes, at most every 200 ms, so that its queue never overflows however busy a tree is; a tree
// at rest costs nothing, and neither does a busy one once requests stop (no phone listens).
void serve(const Libgit2Reader& reader, WorkTreeWatch& watch, std::size_t readsPerLife, int input,
           std::ostream& out);

}  // namespace brindlex

#pragma once

#include <brindlex/runtime/test_access.hpp>
#include <brindlex/tiles-developer/git_reader.hpp>

namespace brindlex {

// The git reader's readers (each one's process, while it runs) and the queue of its reads apart.
template <>
struct TestAccess<HelperGitReader> {
    static HelperProcess& together(HelperGitReader& reader) { return reader.together_; }
    static HelperProcess& apart(HelperGitReader& reader) { return reader.apartReader_; }
    static SerialQueue& apartQueue(HelperGitReader& reader) { return reader.apartQueue_; }
};

}  // namespace brindlex

#include <brindlex/platform/workspace.hpp>

namespace brindlex {

Workspace& systemWorkspace() {
    static NullWorkspace workspace;
    return workspace;
}

}  // namespace brindlex

#pragma once

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/media/now_playing.hpp>

namespace brindlex {

// The names the workspace shows for its applications.
ApplicationNames workspaceApplicationNames(const Workspace& workspace);

}  // namespace brindlex

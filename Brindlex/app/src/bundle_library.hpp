#pragma once

#include <string>

#include <vesk/expected.hpp>

namespace brindlex {

// The function `symbol` of the bundle's library `fileName` (in Frameworks/ beside the program's
// folder), loaded if it is not yet; else why not, for the user. The library stays loaded for the
// rest of the process: Qt keeps pointers into it (meta-objects, a type's registration) that no
// unloading could take back.
vesk::expected<void*, std::string> bundleFunction(const std::string& fileName, const char* symbol);

}  // namespace brindlex

/*
 * Resolves a function in a bundled library by full path, turning each failing step into a text for
 * the caller.
 */
#include "bundle_library.hpp"

#include <dlfcn.h>

#include <brindlex/runtime/resources.hpp>

namespace brindlex {

vesk::expected<void*, std::string> bundleFunction(const std::string& fileName, const char* symbol) {
    const auto folder = frameworkFolder();
    if (!folder) {
        return vesk::unexpected(std::string("the program's own path cannot be read"));
    }
    const std::string path = (*folder / fileName).string();
    // RTLD_NOW makes a missing function symbol fail here, with a message, rather than at its first
    // call; RTLD_LOCAL keeps the library's symbols out of later lookups.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return vesk::unexpected(std::string(::dlerror()));
    }
    void* function = ::dlsym(library, symbol);
    if (function == nullptr) {
        return vesk::unexpected(path + " has no " + symbol);
    }
    return function;
}

}  // namespace brindlex

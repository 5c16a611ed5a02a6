#pragma once

#include <glib.h>

#include <cstddef>
#include <memory>

namespace brindlex::detail {

// Desktop entries and the themes' indexes are a few kilobytes, the largest (with every language's
// names) some hundreds: a file past this is neither.
inline constexpr std::size_t keyFileLimit = 1024 * 1024;

// Unreferenced, never freed: freeing empties it also for an entry made from it, which keeps it.
struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

}  // namespace brindlex::detail

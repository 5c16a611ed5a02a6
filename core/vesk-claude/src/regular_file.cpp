#include "regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <vesk/util/fd.hpp>

namespace vesk::agent::claude {

namespace {

bool holds(const char* path, const std::optional<std::string>& expected, std::size_t max) {
    const auto text = read_regular_file(AT_FDCWD, path, max);
    if (!text)
        return !expected && text.error() == ENOENT;
    return expected == *text;
}

int removing(const char* temporary, int result) {
    ::unlink(temporary);
    return result;
}

bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

int replace_unchanged(const char* temporary, const char* target,
                      const std::optional<std::string>& expected, std::size_t max) {
    // Checked first, which finds nearly every change; the replacement itself checks again.
    if (!holds(target, expected, max))
        return removing(temporary, CHANGED);
    if (!expected) {
        if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST)
            return removing(temporary, CHANGED);
        if (!unsupported(errno))
            return removing(temporary, errno);
    } else if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
        // The exchange leaves the file it displaced at `temporary`, where it is compared after
        // the fact: a write between the check above and the exchange is found too.
        if (holds(temporary, expected, max))
            return removing(temporary, 0);
        // Another program's file, which goes back in place.
        if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) != 0 &&
            ::rename(temporary, target) != 0) {
            return errno;
        }
        return removing(temporary, CHANGED);
    } else if (errno == ENOENT) {
        return removing(temporary, CHANGED);  // the file went meanwhile
    } else if (!unsupported(errno)) {
        return removing(temporary, errno);
    }
    // A file system that cannot exchange: only the check above.
    if (::rename(temporary, target) != 0)
        return removing(temporary, errno);
    return 0;
}

}  // namespace vesk::agent::claude

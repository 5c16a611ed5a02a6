#pragma once

// A file that another program owns, read whole without letting it hold or swamp the reader.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <vesk/expected.hpp>
#include <vesk/util/fd.hpp>

namespace vesk::util {

// Why read_regular_file gave nothing: the system's error number (EISDIR for a folder, EFBIG for a
// file over the limit), or this for a pipe, a device or a socket.
inline constexpr int NOT_REGULAR = -1;

// The whole file `path` (relative to the open folder `dir`, or AT_FDCWD) when it is a regular
// file of at most `max` bytes. Opened without blocking, so that a pipe in its place cannot hold
// the reader, and without taking a terminal put there as the process's own; never read beyond
// `max`, so that a device such as /dev/zero cannot swamp it.
inline vesk::expected<std::string, int> read_regular_file(int dir, const char* path,
                                                          std::size_t max) {
    const Fd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return vesk::unexpected(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return vesk::unexpected(errno);
    if (S_ISDIR(info.st_mode))
        return vesk::unexpected(EISDIR);
    if (!S_ISREG(info.st_mode))
        return vesk::unexpected(NOT_REGULAR);
    if (static_cast<std::uintmax_t>(info.st_size) > max)
        return vesk::unexpected(EFBIG);
    // Room for one byte more than the size shows a file that grew since the check: it is then
    // read on up to one byte past the limit, which shows a file that grew too large. A read that
    // leaves room ends the file.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return vesk::unexpected(errno);
        used += static_cast<std::size_t>(n);
        if (used < text.size())
            break;
        if (text.size() <= max)
            text.resize(max + 1);
    }
    if (used > max)
        return vesk::unexpected(EFBIG);
    text.resize(used);
    return text;
}

}  // namespace vesk::util

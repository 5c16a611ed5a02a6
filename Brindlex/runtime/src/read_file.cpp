#include <brindlex/runtime/read_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <vesk/util/fd.hpp>

namespace brindlex {

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer. O_NOCTTY: a terminal
    // put there must not become the app's.
    const vesk::util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    // Read to its end, whatever the size said: the file may grow meanwhile.
    std::string bytes;
    char chunk[16 * 1024];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) {
            return bytes;
        }
        if (n < 0 && errno != EINTR) {
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return std::nullopt;
}

}  // namespace brindlex

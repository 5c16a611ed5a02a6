/*
 * Replaces a file so that whoever opens its path finds either the old contents or the new ones
 * whole: the bytes go to a temporary file in the same folder, which is synced and renamed over the
 * target. The first failure is kept, skips the remaining writes, the sync and the rename, and has
 * the temporary removed.
 */
#include <brindlex/runtime/write_file.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <vesk/util/fd.hpp>

namespace brindlex {

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents) {
    // Hidden and without the file's own ending, so that whoever reads the folder (a session
    // starting its autostart entries) passes over it.
    std::string temporary =
        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    vesk::util::Fd out(::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!out) {
        return {errno, std::generic_category()};
    }
    int error = 0;
    for (std::size_t done = 0; error == 0 && done < contents.size();) {
        const ssize_t n = ::write(out.get(), contents.data() + done, contents.size() - done);
        // A short write moves done forward and the loop goes on; EINTR matches no branch and is
        // simply tried again.
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n == 0) {
            error = EIO;
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the file's name on
    // incomplete contents.
    if (error == 0 && ::fsync(out.get()) != 0) {
        error = errno;
    }
    if (const int closed = out.close(); error == 0) {
        error = closed;
    }
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return {error, std::generic_category()};
    }
    return {};
}

}  // namespace brindlex

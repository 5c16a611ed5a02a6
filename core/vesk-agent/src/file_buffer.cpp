/*
 * Reads a file to its end into storage that is kept for the next read and grown when it runs
 * short. The other methods differ only in how they get the descriptor and in the two switches they
 * hand to read_from: whether a short read counts as the end, and whether reading goes by offsets
 * from the start. Each read replaces the text of the one before, and a failed one leaves it empty.
 */
#include <vesk/agent/file_buffer.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <vesk/util/fd.hpp>

namespace vesk::agent {

using util::Fd;

std::error_code detail::FileBuffer::read_at(int dir_fd, const char* path) {
    return read_at(dir_fd, path, false);
}

std::error_code detail::FileBuffer::read_whole_at(int dir_fd, const char* path) {
    return read_at(dir_fd, path, true);
}

std::error_code detail::FileBuffer::read_whole(int fd) {
    return read_from(fd, true, true);
}

std::error_code detail::FileBuffer::read_at(int dir_fd, const char* path, bool short_read_ends) {
    size_ = 0;
    Fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return {errno, std::generic_category()};
    }
    return read_from(fd.get(), short_read_ends, false);
}

// Files of /proc report a size of 0, so a file is read until its end rather than by its size. A
// file kept open is read at offsets from its start, which /proc makes afresh for each read from 0.
std::error_code detail::FileBuffer::read_from(int fd, bool short_read_ends, bool from_start) {
    size_ = 0;
    for (;;) {
        // Leaves at least 4096 bytes of room for each call: with 13000 of 16384 bytes held, 3384
        // remain, so the storage doubles to 32768 and the 13000 are copied over.
        if (capacity_ - size_ < 4096) {
            const std::size_t grown = std::max<std::size_t>(capacity_ * 2, 16384);
            auto data = std::make_unique_for_overwrite<char[]>(grown);
            if (size_ > 0) {
                std::memcpy(data.get(), data_.get(), size_);
            }
            data_ = std::move(data);
            capacity_ = grown;
        }
        char* const end = data_.get() + size_;
        const std::size_t room = capacity_ - size_;
        const ssize_t n =
            from_start ? ::pread(fd, end, room, static_cast<off_t>(size_)) : ::read(fd, end, room);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            size_ = 0;
            return {errno, std::generic_category()};
        }
        if (n == 0) {
            return {};
        }
        // Worked out before size_ moves on, since the room depends on it. 900 bytes into 16384 is
        // a short read, which saves the call that would return 0.
        const bool filled = static_cast<std::size_t>(n) == capacity_ - size_;
        size_ += static_cast<std::size_t>(n);
        if (short_read_ends && !filled) {
            return {};
        }
    }
}

std::error_code detail::FileBuffer::read(const std::filesystem::path& path) {
    return read_at(AT_FDCWD, path.c_str());
}

}  // namespace vesk::agent

#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace vesk::agent {

namespace detail {

// The contents of the latest whole-file read, in storage kept between reads: once warmed up, a
// refresh neither allocates nor clears memory for its files.
class FileBuffer {
  public:
    std::string_view text() const { return {data_.get(), size_}; }
    // Replaces the contents with those of the file at `path`, relative to the folder `dir_fd`
    // (or AT_FDCWD); after a failure they are empty.
    std::error_code read_at(int dir_fd, const char* path);
    std::error_code read(const std::filesystem::path& path);
    // As read_at, for a file of /proc that the kernel makes as one piece at the first read (a
    // process's "stat", "uptime"): a read that leaves room is the whole file, and the further
    // read that would only find its end is saved. Hundreds of such files are read per scan.
    std::error_code read_whole_at(int dir_fd, const char* path);
    // As read_whole_at, from the start of a file kept open between reads, whatever its offset.
    std::error_code read_whole(int fd);

  private:
    std::error_code read_at(int dir_fd, const char* path, bool short_read_ends);
    std::error_code read_from(int fd, bool short_read_ends, bool from_start);

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace detail

}  // namespace vesk::agent

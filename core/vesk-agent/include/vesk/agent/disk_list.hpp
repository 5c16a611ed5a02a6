#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/agent/file_buffer.hpp>
#include <vesk/agent/sysinfo_error.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/expected.hpp>

namespace vesk::agent {

struct DiskSpace {
    std::uint64_t total = 0;
    std::uint64_t available = 0;  // to unprivileged users, as `df` shows it
};

struct Disk {
    std::string name;   // the mounted device, raw bytes
    std::string mount;  // the mount point, raw bytes
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool removable = false;
};

// The space of the file system mounted at a path, or nothing when it cannot be asked.
using SpaceOf = std::function<std::optional<DiskSpace>(const std::string& mount)>;

// statvfs on the real system.
std::optional<DiskSpace> statvfs_space(const std::string& mount);

// How long a reading of the mount list waits for one disk's space; a disk without an answer by
// then is left out, and not asked again until it answers.
inline constexpr std::chrono::milliseconds DISK_SPACE_LIMIT{2000};

namespace detail {
class DiskSpaceAsker;
}  // namespace detail

class DiskList {
  public:
    // The mount list is `paths.proc`/mounts, whose disks are the mounts of local block file
    // systems and a container's overlay root; removability comes from
    // `paths.sys`/block/<disk>/removable. `space_of` runs on a thread that nobody waits for.
    static expected<DiskList, SysInfoError> create(
        SystemPaths paths = {}, SpaceOf space_of = statvfs_space,
        std::chrono::milliseconds limit = DISK_SPACE_LIMIT);

    DiskList(DiskList&&) noexcept;
    DiskList& operator=(DiskList&&) noexcept;
    ~DiskList();

    // Reads the mount list and each disk's space again; disks that are gone are removed.
    void refresh();

    const std::vector<Disk>& disks() const { return disks_; }

  private:
    DiskList(SystemPaths paths, SpaceOf space_of, std::chrono::milliseconds limit);
    void read(std::vector<Disk>& out);
    bool is_removable(const std::string& device);

    SystemPaths paths_;
    std::unique_ptr<detail::DiskSpaceAsker> space_;
    detail::FileBuffer buffer_;
    std::vector<Disk> disks_;
};

}  // namespace vesk::agent

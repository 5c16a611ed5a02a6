#include <vesk/agent/disk_list.hpp>

#include <sys/statvfs.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "disk_space_asker.hpp"
#include "proc_text.hpp"

namespace vesk::agent {

namespace {

// The mount list writes blanks, tabs, newlines and backslashes in paths as three octal digits
// after a backslash ("\040" for a blank).
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The file systems that keep their data on a disk of this computer. FUSE ("fuse", "fuseblk",
// "fuse.<daemon>": ntfs-3g, exFAT's daemon, sshfs), network and virtual file systems are not:
// their daemon or server can hang every call on the mount, and sshfs's source may well start with
// "/dev/".
constexpr std::string_view LOCAL_DISK_TYPES[] = {
    "btrfs", "exfat",  "ext2", "ext3",  "ext4",     "f2fs", "hfs",  "hfsplus", "iso9660", "jfs",
    "msdos", "nilfs2", "ntfs", "ntfs3", "reiserfs", "udf",  "vfat", "xfs",     "zfs"};

// A container's root is an overlay of folders on the host's disk, whose space it shows.
bool is_disk(std::string_view type, std::string_view mount) {
    return std::find(std::begin(LOCAL_DISK_TYPES), std::end(LOCAL_DISK_TYPES), type) !=
               std::end(LOCAL_DISK_TYPES) ||
           (mount == "/" && type == "overlay");
}

constexpr std::string_view NETWORK_TYPES[] = {"9p",    "afs",       "ceph",   "cifs",  "coda",
                                              "davfs", "glusterfs", "lustre", "ncpfs", "nfs",
                                              "nfs4",  "orangefs",  "smb3",   "smbfs", "virtiofs"};

// File systems served by a daemon or by another machine, which can stop answering: then every
// call whose path goes through one waits in the kernel, where no signal ends it, and holds the
// process's exit with it.
bool is_served(std::string_view type) {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") ||
           std::find(std::begin(NETWORK_TYPES), std::end(NETWORK_TYPES), type) !=
               std::end(NETWORK_TYPES);
}

// Whether the mount point `path` is `base` or lies below it; the mount list's paths are absolute
// and without "." or "..".
bool at_or_under(std::string_view path, std::string_view base) {
    if (base == "/") {
        return true;
    }
    return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

std::optional<DiskSpace> statvfs_space(const std::string& mount) {
    struct statvfs s {};
    if (::statvfs(mount.c_str(), &s) != 0) {
        return std::nullopt;
    }
    return DiskSpace{static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize,
                     static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize};
}

DiskList::DiskList(SystemPaths paths, SpaceOf space_of, std::chrono::milliseconds limit)
    : paths_(std::move(paths)),
      space_(std::make_unique<detail::DiskSpaceAsker>(std::move(space_of), limit)) {}

DiskList::DiskList(DiskList&&) noexcept = default;
DiskList& DiskList::operator=(DiskList&&) noexcept = default;
DiskList::~DiskList() = default;

expected<DiskList, SysInfoError> DiskList::create(SystemPaths paths, SpaceOf space_of,
                                                  std::chrono::milliseconds limit) {
    DiskList list(std::move(paths), std::move(space_of), limit);
    const auto mounts = list.paths_.proc / "mounts";
    if (const auto ec = list.buffer_.read(mounts)) {
        return unexpected(SysInfoError::unreadable(mounts, ec));
    }
    list.read(list.disks_);
    return list;
}

void DiskList::refresh() {
    std::vector<Disk> fresh;
    if (!buffer_.read(paths_.proc / "mounts")) {
        read(fresh);
    }
    disks_ = std::move(fresh);
}

// Parses `buffer_` as the mount list, then asks the space of the disks in it in one go.
void DiskList::read(std::vector<Disk>& out) {
    std::vector<Disk> found;
    // The type of the mount that each point shows, the last one mounted on it.
    std::map<std::string, std::string_view, std::less<>> shown;
    Lines lines(buffer_.text());
    std::string_view line;
    while (lines.next(line)) {
        Words words(line);
        std::string_view source, target, type;
        if (!words.next(source) || !words.next(target) || !words.next(type)) {
            continue;
        }
        Disk disk;
        disk.name = unescape_mount_field(source);
        disk.mount = unescape_mount_field(target);
        shown[disk.mount] = type;
        if (is_disk(type, disk.mount)) {
            found.push_back(std::move(disk));
        }
    }
    // A local disk mounted below a FUSE or network mount (or hidden by one) is reached through
    // it: the call on the disk's path waits for that daemon or server, whatever the disk's own
    // type. Such a disk is not asked, so that no thread of the app can hang there.
    std::vector<std::string_view> served;
    for (const auto& [point, type] : shown) {
        if (is_served(type)) {
            served.push_back(point);
        }
    }
    std::erase_if(found, [&](const Disk& disk) {
        return std::any_of(served.begin(), served.end(),
                           [&](std::string_view point) { return at_or_under(disk.mount, point); });
    });
    std::vector<std::string> mounts;
    for (const Disk& disk : found) {
        mounts.push_back(disk.mount);
    }
    const auto spaces = space_->ask(mounts);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!spaces[i]) {
            continue;
        }
        Disk& disk = found[i];
        disk.total = spaces[i]->total;
        disk.available = spaces[i]->available;
        disk.removable = disk.name.starts_with("/dev/") && is_removable(disk.name);
        // A later mount on the same point hides the earlier one.
        std::erase_if(out, [&](const Disk& d) { return d.mount == disk.mount; });
        out.push_back(std::move(disk));
    }
}

// The flag belongs to the whole disk: a partition ("sdb1", "nvme0n1p2", "mmcblk0p1") asks its
// parent ("sdb", "nvme0n1", "mmcblk0").
bool DiskList::is_removable(const std::string& device) {
    std::string name = device.substr(device.rfind('/') + 1);
    std::string parent = name;
    while (!parent.empty() && parent.back() >= '0' && parent.back() <= '9') {
        parent.pop_back();
    }
    if (parent.size() >= 2 && parent.back() == 'p' && parent[parent.size() - 2] >= '0' &&
        parent[parent.size() - 2] <= '9') {
        parent.pop_back();
    }
    detail::FileBuffer flag;
    for (const std::string& candidate : {name, parent}) {
        if (candidate.empty() || candidate == "." || candidate == "..") {
            continue;
        }
        if (!flag.read(paths_.sys / "block" / candidate / "removable")) {
            return flag.text().starts_with('1');
        }
    }
    return false;
}

}  // namespace vesk::agent

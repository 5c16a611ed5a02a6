#include <vesk/agent/disk_list.hpp>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hanging_fuse.hpp"
#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

using std::chrono::milliseconds;
using test::FixtureTree;

TEST(DiskList, ListsBlockDevicesAndRootWithSpaceAndRemovability) {
    FixtureTree tree;
    std::vector<std::string> asked;
    auto space_of = [&](const std::string& mount) -> std::optional<DiskSpace> {
        asked.push_back(mount);
        if (mount == "/media/cdrom") {
            return std::nullopt;  // e.g. ejected between the list and the question
        }
        return DiskSpace{1000 + asked.size(), 10 + asked.size()};
    };
    auto list = DiskList::create(tree.paths(), space_of);
    ASSERT_TRUE(list.has_value()) << list.error().message();

    struct Expected {
        std::string name;
        std::string mount;
        bool removable;
    };
    // Pseudo and network file systems are never asked; the octal escape of the blank is undone;
    // sdb1 takes the flag of its disk sdb; of the two mounts on "/srv" the later one hides the
    // first; the disc that cannot be asked is left out.
    const std::vector<Expected> expected = {
        {"/dev/vda", "/", false},
        {"/dev/sdb1", "/media/usb stick", true},
        {"/dev/vdc1", "/srv", false},
        {"/dev/vda", "/etc/hosts", false},
    };
    ASSERT_EQ(list->disks().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].mount);
        EXPECT_EQ(list->disks()[i].name, expected[i].name);
        EXPECT_EQ(list->disks()[i].mount, expected[i].mount);
        EXPECT_EQ(list->disks()[i].removable, expected[i].removable);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/media/usb stick", "/srv", "/srv",
                                               "/etc/hosts", "/media/cdrom"}));
    EXPECT_EQ(list->disks()[0].total, 1001u);
    EXPECT_EQ(list->disks()[0].available, 11u);

    // The stick is pulled out.
    tree.write("proc/mounts", "/dev/vda / ext4 rw 0 0\noverlay /var/lib/x overlay rw 0 0\n");
    list->refresh();
    ASSERT_EQ(list->disks().size(), 1u);
    EXPECT_EQ(list->disks()[0].mount, "/");

    tree.remove("proc/mounts");
    list->refresh();
    EXPECT_TRUE(list->disks().empty());
    EXPECT_FALSE(DiskList::create(tree.paths(), space_of).has_value());
}

TEST(DiskList, AnOverlayRootCounts) {
    FixtureTree tree;
    tree.write("proc/mounts", "overlay / overlay rw,relatime,lowerdir=/a 0 0\n");
    auto list = DiskList::create(tree.paths(), [](const std::string&) {
        return std::optional<DiskSpace>(DiskSpace{5, 4});
    });
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->disks().size(), 1u);
    EXPECT_EQ(list->disks()[0].name, "overlay");
    EXPECT_FALSE(list->disks()[0].removable);
}

// Which mounts are disks is the file system type's to say, never the source's: a FUSE daemon's
// source is whatever it chose ("/dev/sdb1" for ntfs-3g, anything for sshfs's fsname), and its
// daemon, like a network server, can hang every question on the mount.
TEST(DiskList, AsksOnlyLocalBlockFileSystems) {
    struct Case {
        const char* line;
        bool asked;
    };
    const Case cases[] = {
        {"/dev/nvme0n1p2 / ext4 rw,relatime 0 0", true},
        {"/dev/sda2 /mnt/ext2 ext2 rw 0 0", true},
        {"/dev/sda3 /mnt/ext3 ext3 rw 0 0", true},
        {"/dev/sda4 /mnt/xfs xfs rw,relatime,attr2,inode64 0 0", true},
        {"/dev/nvme0n1p3 /home btrfs rw,relatime,subvolid=256,subvol=/home 0 0", true},
        {"/dev/nvme0n1p1 /boot/efi vfat rw,relatime,fmask=0077 0 0", true},
        {"/dev/sdb1 /media/anna/CARD exfat rw,nosuid,nodev,relatime,uid=1000 0 0", true},
        {"/dev/sdb2 /media/anna/Windows ntfs3 rw,nosuid,nodev,relatime,uid=1000 0 0", true},
        {"/dev/mmcblk0p1 /mnt/f2fs f2fs rw,relatime 0 0", true},
        {"/dev/sdc1 /mnt/jfs jfs rw 0 0", true},
        {"/dev/sdc2 /mnt/reiserfs reiserfs rw 0 0", true},
        {"/dev/sdc3 /media/anna/Mac hfsplus ro,nosuid,nodev 0 0", true},
        {"/dev/sr0 /media/anna/DVD udf ro,nosuid,nodev 0 0", true},
        {"/dev/sr1 /media/anna/CD iso9660 ro,nosuid,nodev 0 0", true},
        {"overlay / overlay rw,lowerdir=/l,upperdir=/u,workdir=/w 0 0", true},
        // FUSE, whatever the source.
        {"/dev/sdd1 /media/anna/USB fuseblk rw,nosuid,nodev,relatime,user_id=0,group_id=0 0 0",
         false},
        {"/dev/sdd2 /media/anna/EXFAT fuseblk rw,nosuid,nodev,user_id=0,group_id=0 0 0", false},
        {"/dev/sdd3 /home/anna/remote fuse.sshfs rw,nosuid,nodev,user_id=1000,group_id=1000 0 0",
         false},
        {"/dev/sdd4 /mnt/fuse fuse rw,nosuid,nodev,user_id=0,group_id=0 0 0", false},
        {"portal /run/user/1000/doc fuse.portal rw,nosuid,nodev,user_id=1000 0 0", false},
        // Network file systems, the root included.
        {"server:/export /mnt/nfs nfs4 rw,relatime,vers=4.2 0 0", false},
        {"server:/old /mnt/nfs3 nfs rw,vers=3 0 0", false},
        {"//nas/share /mnt/smb cifs rw,vers=3.1.1 0 0", false},
        {"//nas/other /mnt/smb3 smb3 rw 0 0", false},
        {"10.0.0.5:6789:/ /mnt/ceph ceph rw,name=admin 0 0", false},
        {"hostshare /mnt/9p 9p rw,trans=virtio 0 0", false},
        {"server:/root /srv/diskless nfs rw 0 0", false},
        // Virtual file systems, images, and overlays other than the root.
        {"tmpfs /run tmpfs rw,nosuid,nodev,mode=755 0 0", false},
        {"devtmpfs /dev devtmpfs rw,relatime,mode=755 0 0", false},
        {"/dev/loop0 /snap/core22/1380 squashfs ro,nodev,relatime 0 0", false},
        {"overlay /var/lib/docker/overlay2/x/merged overlay rw,lowerdir=/l 0 0", false},
    };
    std::string mounts;
    std::set<std::string> expected;
    for (const Case& c : cases) {
        mounts += std::string(c.line) + "\n";
        if (c.asked) {
            const std::string line = c.line;
            const auto target = line.find(' ') + 1;
            expected.insert(line.substr(target, line.find(' ', target) - target));
        }
    }
    FixtureTree tree;
    tree.write("proc/mounts", mounts);
    std::set<std::string> asked;
    auto list = DiskList::create(tree.paths(), [&](const std::string& mount) {
        asked.insert(mount);
        return std::optional<DiskSpace>(DiskSpace{5, 4});
    });
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(list->disks().size(), expected.size());
}

// A disk of a local type is still reached through every mount on its path: one below a FUSE or
// network mount, or hidden by one mounted later on its own point, waits for that daemon or
// server, which may never answer.
TEST(DiskList, AsksNoDiskReachedThroughAFuseOrNetworkMount) {
    struct Case {
        const char* what;
        std::string mounts;
        std::set<std::string> asked;
    };
    const Case cases[] = {
        {"below sshfs",
         "/dev/vda / ext4 rw 0 0\n"
         "anna@host:/ /home/anna/remote fuse.sshfs rw 0 0\n"
         "/dev/sdb1 /home/anna/remote/disk ext4 rw 0 0\n",
         {"/"}},
        {"deep below NFS",
         "/dev/vda / ext4 rw 0 0\nserver:/export /srv/nfs nfs4 rw 0 0\n"
         "/dev/sdb1 /srv/nfs/a/b ext4 rw 0 0\n",
         {"/"}},
        {"below a FUSE disk, mounted before it",
         "/dev/vda / ext4 rw 0 0\n/dev/sdb1 /media/ntfs/inner ext4 rw 0 0\n"
         "/dev/sdc1 /media/ntfs fuseblk rw 0 0\n",
         {"/"}},
        {"hidden by FUSE on its own point",
         "/dev/vda / ext4 rw 0 0\n/dev/sdb1 /mnt/disk ext4 rw 0 0\n"
         "/dev/sdb1 /mnt/disk fuse rw 0 0\n",
         {"/"}},
        {"on a network root", "server:/root / nfs rw 0 0\n/dev/sdb1 /scratch xfs rw 0 0\n", {}},
        {"beside, not below",
         "/dev/vda / ext4 rw 0 0\n//nas/share /mnt/smb cifs rw 0 0\n"
         "/dev/sdb1 /mnt/smbx ext4 rw 0 0\n/dev/sdc1 /mnt ext4 rw 0 0\n",
         {"/", "/mnt/smbx", "/mnt"}},
        {"FUSE below the disk",
         "/dev/vda / ext4 rw 0 0\n/dev/sdb1 /media/disk ext4 rw 0 0\n"
         "portal /media/disk/doc fuse.portal rw 0 0\n",
         {"/", "/media/disk"}},
        {"a local mount over the FUSE one",
         "/dev/vda / ext4 rw 0 0\nhost: /data fuse.sshfs rw 0 0\n/dev/sdb1 /data ext4 rw 0 0\n"
         "/dev/sdc1 /data/inner ext4 rw 0 0\n",
         {"/", "/data", "/data/inner"}},
        {"below the FUSE control file system, which no daemon serves",
         "/dev/vda / ext4 rw 0 0\nfusectl /sys/fs/fuse/connections fusectl rw 0 0\n"
         "/dev/sdb1 /sys/fs/fuse/connections/x ext4 rw 0 0\n",
         {"/", "/sys/fs/fuse/connections/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureTree tree;
        tree.write("proc/mounts", c.mounts);
        std::set<std::string> asked;
        auto list = DiskList::create(tree.paths(), [&](const std::string& mount) {
            asked.insert(mount);
            return std::optional<DiskSpace>(DiskSpace{5, 4});
        });
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(list->disks().size(), c.asked.size());
    }
}

std::vector<std::string> mounts_of(const DiskList& list) {
    std::vector<std::string> out;
    for (const Disk& disk : list.disks())
        out.push_back(disk.mount);
    return out;
}

// A disk whose call hangs (a dying disk, a FUSE disk listed under a local type) costs one wait of
// the limit; until it answers it is left out and not asked again, and the disks after it stay.
TEST(DiskList, ADiskWithoutAnAnswerIsLeftOutUntilItAnswers) {
    FixtureTree tree;
    tree.write("proc/mounts",
               "/dev/vda / ext4 rw 0 0\n/dev/sdb1 /media/hung ext4 rw 0 0\n"
               "/dev/sdc1 /media/after ext4 rw 0 0\n");
    // Shared with the thread that asks, which outlives the test while the gate is closed.
    auto gate = std::make_shared<test::Gate>();
    auto hung_asked = std::make_shared<std::atomic<int>>(0);
    auto list = DiskList::create(
        tree.paths(),
        [gate, hung_asked](const std::string& mount) {
            if (mount == "/media/hung") {
                ++*hung_asked;
                gate->wait();
            }
            return std::optional<DiskSpace>(DiskSpace{5, 4});
        },
        milliseconds(1000));
    ASSERT_TRUE(list.has_value());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mounts_of(*list), (std::vector<std::string>{"/", "/media/after"}));
        list->refresh();
    }
    EXPECT_EQ(*hung_asked, 1);

    gate->open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (list->disks().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
        list->refresh();
    }
    EXPECT_EQ(mounts_of(*list), (std::vector<std::string>{"/", "/media/hung", "/media/after"}));
    EXPECT_EQ(*hung_asked, 2);
}

// The real thing: a FUSE mount whose daemon never answers, with a source under /dev/.
TEST(DiskList, AHungFuseMountHoldsBackNothing) {
    FixtureTree tree;
    const auto hung = tree.paths().proc.parent_path() / "hung";
    std::filesystem::create_directory(hung);
    std::string why;
    const auto mount = test::HangingFuseMount::mount(hung, "/dev/sdz1", why);
    if (!mount) {
        GTEST_SKIP() << "no FUSE mount here: " << why;
    }
    const auto listed = [&](const DiskList& list) {
        for (const Disk& disk : list.disks()) {
            if (disk.mount == hung.string())
                return true;
        }
        return false;
    };
    // The machine's own mount list, which now holds it as "fuse": never asked.
    auto real = DiskList::create();
    ASSERT_TRUE(real.has_value());
    EXPECT_FALSE(listed(*real));

    // Listed as a local disk, it is asked, and the reading goes on without it.
    tree.write("proc/mounts", "/dev/sdz1 " + hung.string() + " ext4 rw 0 0\n" + "/dev/vda " +
                                  tree.paths().proc.string() + " ext4 rw 0 0\n");
    auto fixture = DiskList::create(tree.paths(), statvfs_space, milliseconds(200));
    ASSERT_TRUE(fixture.has_value());
    EXPECT_FALSE(listed(*fixture));
    EXPECT_EQ(fixture->disks().size(), 1u);
    fixture->refresh();
    EXPECT_FALSE(listed(*fixture));
    EXPECT_EQ(fixture->disks().size(), 1u);
}

// The real thing, nested: a folder of this computer's disk mounted below a FUSE mount whose
// daemon then stops answering, as a hung sshfs with a disk mounted inside it. A call on the
// disk's path would wait for the daemon, in the kernel, and hold the app's exit for as long.
TEST(DiskList, ADiskBelowAHungFuseMountIsNeverAsked) {
    FixtureTree tree;
    const auto hung = tree.paths().proc.parent_path() / "hung";
    const auto local = tree.paths().proc.parent_path() / "local";
    std::filesystem::create_directory(hung);
    std::filesystem::create_directory(local);
    // Ends after the mount, whose end lets its call return.
    std::jthread probe;
    std::string why;
    const auto mount = test::HangingFuseMount::mount(hung, "remote:", why, "inner");
    if (!mount) {
        GTEST_SKIP() << "no FUSE mount here: " << why;
    }
    const auto inner = hung / "inner";
    if (::mount(local.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no folder can be mounted below FUSE here: " << std::strerror(errno);
    }
    // The machine's mount list holds it with the type of the disk below the folder.
    std::ifstream mounts("/proc/self/mounts");
    std::string type;
    for (std::string source, point, options; mounts >> source >> point >> type;) {
        std::getline(mounts, options);
        if (point == inner.string()) {
            break;
        }
    }
    if (type != "ext4" && type != "xfs" && type != "btrfs") {
        GTEST_SKIP() << "the temporary folder lies on " << type << ", no disk's file system";
    }
    mount->stop_answering();
    // As a hung sshfs with a disk inside: a call on the disk's path waits.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    probe = std::jthread([inner, answered] {
        statvfs_space(inner.string());
        *answered = true;
    });
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(*answered);

    std::set<std::string> asked;
    std::mutex asking;
    auto list = DiskList::create(
        {},
        [&](const std::string& point) {
            {
                const std::lock_guard lock(asking);
                asked.insert(point);
            }
            return statvfs_space(point);
        },
        milliseconds(200));
    ASSERT_TRUE(list.has_value());
    const std::lock_guard lock(asking);
    EXPECT_FALSE(asked.contains(inner.string()));
    EXPECT_TRUE(asked.contains("/"));
}

}  // namespace
}  // namespace vesk::agent

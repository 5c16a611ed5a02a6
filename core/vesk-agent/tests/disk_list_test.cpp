#include <vesk/agent/disk_list.hpp>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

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

}  // namespace
}  // namespace vesk::agent

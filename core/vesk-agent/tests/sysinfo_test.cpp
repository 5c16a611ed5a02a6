#include <vesk/agent/sysinfo.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;

using test::FixtureTree;

double ticks_per_second() {
    return static_cast<double>(::sysconf(_SC_CLK_TCK));
}
std::uint64_t page_size() {
    return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(CpuMemoryReader, GivesUseBetweenRefreshesPerCpuAndMemory) {
    FixtureTree tree;
    auto reader = CpuMemoryReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value()) << reader.error().message();

    // Busy is everything but idle and iowait: all +300 busy +700 idle, cpu0 +200/+300,
    // cpu1 +100/+400.
    tree.write("proc/stat",
               "cpu  1200 0 600 8600 200 0 50 0 0 0\n"
               "cpu0 700 0 400 4200 50 0 25 0 0 0\n"
               "cpu1 400 0 300 4450 100 0 25 0 0 0\n"
               "intr 1\n");
    reader->refresh();
    EXPECT_FLOAT_EQ(reader->cpu_percent(), 30.0f);
    EXPECT_EQ(reader->per_cpu_percent(), (std::vector<float>{40.0f, 20.0f}));
    EXPECT_EQ(reader->memory_total_bytes(), 24682120ull * 1024);
    EXPECT_EQ(reader->memory_used_bytes(), (24682120ull - 20387668ull) * 1024);

    // Nothing happened: 0, not a division by zero. Counters that went backwards give 0 too.
    reader->refresh();
    EXPECT_EQ(reader->cpu_percent(), 0.0f);
    tree.write("proc/stat",
               "cpu  100 0 600 8600 200 0 50 0 0 0\n"
               "cpu0 700 0 400 4200 50 0 25 0 0 0\n"
               "cpu1 400 0 300 4450 100 0 25 0 0 0\n");
    reader->refresh();
    EXPECT_EQ(reader->cpu_percent(), 0.0f);

    // An unreadable file keeps the last figures rather than ending anything.
    tree.remove("proc/stat");
    tree.remove("proc/meminfo");
    reader->refresh();
    EXPECT_EQ(reader->per_cpu_percent().size(), 2u);
    EXPECT_EQ(reader->memory_total_bytes(), 24682120ull * 1024);
}

TEST(CpuMemoryReader, CreationFailsWithoutCpuCounters) {
    struct Case {
        const char* name;
        const char* stat;  // nullptr: no file at all
        std::string message_start;
    };
    const Case cases[] = {
        {"missing file", nullptr, "cannot read "},
        {"no line for all CPUs", "cpu0 1 2 3 4\nintr 5\n", "unexpected contents in "},
        {"truncated line", "cpu  1 2\n", "unexpected contents in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        if (c.stat == nullptr) {
            tree.remove("proc/stat");
        } else {
            tree.write("proc/stat", c.stat);
        }
        auto reader = CpuMemoryReader::create(tree.paths());
        ASSERT_FALSE(reader.has_value());
        EXPECT_TRUE(reader.error().message().starts_with(c.message_start))
            << reader.error().message();
        EXPECT_NE(reader.error().message().find("stat"), std::string::npos);
    }
}

TEST(NetworkList, KeepsLatestAndPreviousCountersPerInterface) {
    FixtureTree tree;
    auto list = NetworkList::create(tree.paths());
    ASSERT_TRUE(list.has_value()) << list.error().message();

    // The truncated wlan0 line is skipped; the rest in the file's order, previous equal to latest.
    struct Counters {
        std::uint64_t rx, prev_rx, tx, prev_tx;
        bool operator==(const Counters&) const = default;
    };
    auto snapshot = [&] {
        std::map<std::string, Counters> out;
        std::vector<std::string> order;
        for (const auto& i : list->interfaces()) {
            out[i.name] = {i.received, i.previous_received, i.transmitted, i.previous_transmitted};
            order.push_back(i.name);
        }
        return std::pair(order, out);
    };
    auto [order, counters] = snapshot();
    EXPECT_EQ(order, (std::vector<std::string>{"lo", "eth0", "docker0", "veth9c1d2e0"}));
    EXPECT_EQ(counters["eth0"], (Counters{42221327, 42221327, 67875, 67875}));

    // eth0 moves on, docker0 and its veth are gone, tun0 is new.
    tree.write("proc/net/dev",
               "Inter-|   Receive |  Transmit\n"
               " face |bytes packets errs drop fifo frame compressed multicast|bytes ...\n"
               "    lo: 514127798 0 0 0 0 0 0 0 514127798 0 0 0 0 0 0 0\n"
               "  eth0: 43221327 0 0 0 0 0 0 0 67000 0 0 0 0 0 0 0\n"
               "  tun0: 500 0 0 0 0 0 0 0 700 0 0 0 0 0 0 0\n");
    list->refresh();
    std::tie(order, counters) = snapshot();
    EXPECT_EQ(order, (std::vector<std::string>{"lo", "eth0", "tun0"}));
    EXPECT_EQ(counters["eth0"], (Counters{43221327, 42221327, 67000, 67875}));
    EXPECT_EQ(counters["tun0"], (Counters{500, 500, 700, 700}));

    // Unreadable, the interfaces are missing; back again, they are new, so the traffic in between
    // is not counted in one refresh.
    tree.remove("proc/net/dev");
    list->refresh();
    EXPECT_TRUE(list->interfaces().empty());
    tree.write("proc/net/dev",
               "Inter-|\n face |\n  eth0: 53221327 0 0 0 0 0 0 0 97000 0 0 0 0 0 0 0\n");
    list->refresh();
    std::tie(order, counters) = snapshot();
    EXPECT_EQ(counters["eth0"], (Counters{53221327, 53221327, 97000, 97000}));
}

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

const Process* find(const std::vector<Process>& processes, int pid) {
    for (const auto& p : processes) {
        if (p.pid == pid) {
            return &p;
        }
    }
    return nullptr;
}

TEST(ProcessReader, ReadsTheTableAndSkipsWhatCannotBeRead) {
    FixtureTree tree;
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_TRUE(reader->processes().empty());

    reader->refresh();
    struct Expected {
        int pid;
        std::string name;
        std::optional<std::string> exe;
        std::uint32_t uid;
        std::uint64_t rss_pages;
    };
    // 4200's stat is cut short, 4300 has none and 4400 no status (they ended mid-read); "self" is
    // no process.
    const Expected expected[] = {
        {1, "systemd", "/usr/lib/systemd/systemd", 0, 3300},
        {2, "kthreadd", std::nullopt, 0, 0},
        {345, "(tmux: server)", "/usr/bin/tmux", 1000, 1500},
        {4100, "node", "/opt/local/bin/node", 1000, 25000},
    };
    EXPECT_EQ(reader->processes().size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.pid);
        const Process* p = find(reader->processes(), e.pid);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, e.name);
        EXPECT_EQ(p->exe, e.exe);
        EXPECT_EQ(p->uid, e.uid);
        EXPECT_EQ(p->memory, e.rss_pages * page_size());
        EXPECT_EQ(p->cpu_percent, 0.0f) << "a first reading is only a baseline";
    }
}

TEST(ProcessReader, CpuShareIsTicksOverTheTimeBetweenRefreshes) {
    FixtureTree tree;
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value());
    reader->refresh();

    // 2 s later: node used one and a half CPUs (utime + stime grew by 3 s worth of ticks),
    // systemd was replaced by a new process under the same pid (another start time), tmux ended.
    const double tps = ticks_per_second();
    const auto node_ticks = static_cast<std::uint64_t>(5000 + 1000 + 3 * tps);
    tree.write("proc/uptime", "4410.23 24284.39\n");
    tree.write("proc/4100/stat", "4100 (node) R 345 4100 345 34816 4100 4194304 90000 0 12 0 " +
                                     std::to_string(node_ticks) +
                                     " 0 0 0 20 0 11 0 400000 1187299328 26000 18446744 1 1\n");
    tree.write("proc/1/stat",
               "1 (systemd) S 0 1 1 0 -1 4194560 44651 1789567 97 1023 900 80 3217 1546 20 0 1 0 "
               "99 23269376 3300 18446744073709551615 1 1 0\n");
    tree.remove("proc/345");
    reader->refresh();

    ASSERT_EQ(reader->processes().size(), 3u);
    EXPECT_EQ(find(reader->processes(), 345), nullptr);
    EXPECT_FLOAT_EQ(find(reader->processes(), 4100)->cpu_percent, 150.0f);
    EXPECT_EQ(find(reader->processes(), 4100)->memory, 26000 * page_size());
    EXPECT_EQ(find(reader->processes(), 1)->cpu_percent, 0.0f);
    EXPECT_EQ(find(reader->processes(), 2)->cpu_percent, 0.0f);

    // A process that comes back under a pid seen before is new again: tmux at 345 has no share.
    // It runs as another user now: the owner is read anew.
    tree.write("proc/uptime", "4412.23 24288.39\n");
    tree.write("proc/345/stat",
               "345 (tmux) S 1 345 345 0 -1 0 0 0 0 0 900 900 0 0 20 0 1 0 7000 "
               "10240000 1500 1 1 1\n");
    tree.write("proc/345/status", "Name:\ttmux\nUid:\t1001\t1002\t1002\t1002\n");
    tree.link("proc/345/exe", "/usr/bin/tmux");
    reader->refresh();
    ASSERT_NE(find(reader->processes(), 345), nullptr);
    EXPECT_EQ(find(reader->processes(), 345)->cpu_percent, 0.0f);
    EXPECT_EQ(find(reader->processes(), 345)->uid, 1002u);
    EXPECT_EQ(find(reader->processes(), 4100)->cpu_percent, 0.0f);
}

TEST(ProcessReader, ReadsTheOwnerAgainWhenAProcessStartsAnotherProgram) {
    FixtureTree tree;
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value());
    reader->refresh();
    EXPECT_EQ(find(reader->processes(), 4100)->uid, 1000u);

    // The user's process runs "exec sudo -s": the same pid and start, a setuid program, root's.
    tree.remove("proc/4100/exe");
    tree.link("proc/4100/exe", "/usr/bin/sudo");
    tree.write("proc/4100/status", "Name:\tsudo\nUid:\t1000\t0\t0\t0\n");
    reader->refresh();
    EXPECT_EQ(find(reader->processes(), 4100)->exe, "/usr/bin/sudo");
    EXPECT_EQ(find(reader->processes(), 4100)->uid, 0u);

    // A garbled owner is as unreadable as a missing one.
    tree.remove("proc/4100/exe");
    tree.link("proc/4100/exe", "/usr/bin/bash");
    tree.write("proc/4100/status", "Name:\tbash\nUid:\tnobody\n");
    reader->refresh();
    EXPECT_EQ(find(reader->processes(), 4100), nullptr);
}

TEST(ProcessReader, CreationFailsWithoutTheProcessTable) {
    auto reader = ProcessReader::create({"/nonexistent/vesk-proc", "/nonexistent/vesk-sys"});
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().message(),
              "cannot read /nonexistent/vesk-proc: No such file or directory");
}

TEST(ReadUptime, GivesWholeSecondsOrWhyNot) {
    struct Case {
        const char* text;  // nullptr: no file
        std::optional<std::uint64_t> seconds;
    };
    const Case cases[] = {
        {"4408.93 24280.39\n", 4408}, {"0.00 0.00\n", 0},      {"", std::nullopt},
        {"soon 1.0\n", std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "no file" : c.text);
        FixtureTree tree;
        if (c.text == nullptr) {
            tree.remove("proc/uptime");
        } else {
            tree.write("proc/uptime", c.text);
        }
        const auto uptime = read_uptime(tree.paths());
        EXPECT_EQ(uptime.has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_EQ(*uptime, *c.seconds);
        }
    }
}

TEST(SystemReaders, ReadTheRealSystem) {
    auto cpu = CpuMemoryReader::create();
    ASSERT_TRUE(cpu.has_value()) << cpu.error().message();
    cpu->refresh();
    EXPECT_EQ(cpu->per_cpu_percent().size(),
              static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(cpu->memory_total_bytes(), cpu->memory_used_bytes());

    auto processes = ProcessReader::create();
    ASSERT_TRUE(processes.has_value());
    processes->refresh();
    const Process* self = find(processes->processes(), ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->uid, ::geteuid());
    EXPECT_GT(self->memory, 0u);

    EXPECT_TRUE(NetworkList::create().has_value());
    EXPECT_TRUE(DiskList::create().has_value());
    EXPECT_TRUE(read_uptime().has_value());
}

}  // namespace
}  // namespace vesk::agent

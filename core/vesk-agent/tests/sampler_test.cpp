/*
 * Tests how the network, disks, uptime and top-processes tiles are computed, scheduled and
 * published. The tile functions are checked first on hand-made lists, comparing the JSON text.
 * TileSampler is then driven cycle by cycle over a fixture tree, with times passed in, so the
 * tests rewrite the files between cycles and wait for nothing. Last, the sampler runs as a real
 * thread that publishes into an ExtrasHub, where the tests cover its ends: a stop, a dropped
 * handle, a hub nobody else holds. They also cover its pauses without a phone and a disk that
 * never answers.
 */
#include <vesk/agent/sampler.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/runtime/diag.hpp>
#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;
namespace json = proto::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using test::FixtureTree;

// Gives any mount the same space, so which disks appear in a tile depends on the mount list alone.
std::optional<DiskSpace> fixed_space(const std::string&) {
    return DiskSpace{1000, 400};
}

// Stands in for the platform that a hub is created with. Each call does nothing, so what the hub
// holds in these tests comes from the sampler or from the test itself.
class NullPlatform final : public ExtrasPlatform {
  public:
    void perform(const std::string&, const std::optional<std::string>&) override {}
    void layout_received(const std::string&, const std::string&) override {}
    void mirror_frame(const std::string&, const MirrorFrame&) override {}
    void tile_shot(const std::string&, const std::string&, const std::string&) override {}
    void input(const proto::InputEvent&) override {}
    std::optional<std::string> send_prompt(const std::string&, const std::string&) override {
        return std::nullopt;
    }
};

// The match is case-sensitive and needs the whole prefix. "br-3f2a9c01d4e7" is skipped but "br0"
// counts, "bridge0" is skipped but "brid0" counts, and "utun3" is skipped but "tun0" counts. "l"
// and the empty name, shorter than the prefix "lo", must not be read past their end.
TEST(SamplerTiles, SkipsInterfacesByPrefix) {
    const char* counted[] = {"en0",    "eth0",   "l",    "",    "brid0", "wlan0",
                             "wlp2s0", "enp3s0", "tun0", "wg0", "br0",   "Docker0"};
    const char* skipped[] = {"lo", "lo0", "utun3", "awdl0", "llw0", "bridge0", "anpi1", "ap1",
                             "apple0", "gif0", "stf0", "vmnet8",
                             // The host side of container, virtual machine and VPN networks.
                             "docker0", "br-3f2a9c01d4e7", "veth9c1d2e0", "virbr0", "vboxnet0",
                             "lxcbr0", "lxdbr0", "cni0", "flannel.1", "cali7a1", "podman0",
                             "tailscale0", "zt5u4y7b3c", "vnet3"};
    for (const char* name : counted) {
        EXPECT_TRUE(is_counted_interface(name)) << name;
    }
    for (const char* name : skipped) {
        EXPECT_FALSE(is_counted_interface(name)) << name;
    }
}

// Takes the previous counter before the latest, in the order of time, while NetworkInterface holds
// the latest first. Swapping them would make each case look like a counter that went backwards.
// The sent counters default to 0, which adds nothing to the upload.
NetworkInterface interface(std::string name, std::uint64_t previous_rx, std::uint64_t rx,
                           std::uint64_t previous_tx = 0, std::uint64_t tx = 0) {
    return NetworkInterface{std::move(name), rx, previous_rx, tx, previous_tx};
}

TEST(SamplerTiles, NetworkRatesAreCountedBytesOverTheElapsedTime) {
    struct Case {
        const char* name;
        std::vector<NetworkInterface> interfaces;
        double seconds;
        const char* tile;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // In the backwards case en0 falls from 9000 to 100 and adds 0 rather than a huge unsigned
    // difference, so en1's 2000 bytes over 2 s give 1000. Its upload is counted on its own: 3000
    // over 2 s give 1500. In the fractions case 1001 over 2 s is 500.5 and becomes 500. The
    // largest counter over 0.1 s would be ten times what 64 bits hold, so the rate stays at the
    // maximum.
    const Case cases[] = {
        {"loopback is not counted",
         {interface("en0", 0, 1'000'000, 10, 410), interface("lo0", 0, 5'000'000, 0, 5'000'000)},
         2.0,
         R"({"down_bps":500000,"up_bps":200})"},
        {"a container's traffic counts once, on the network card",
         {interface("wlp2s0", 0, 1'000'000, 0, 400'000),
          interface("docker0", 0, 400'000, 0, 900'000),
          interface("veth9c1d2e0", 0, 900'000, 0, 400'000),
          interface("virbr0", 0, 7'000, 0, 7'000)},
         2.0,
         R"({"down_bps":500000,"up_bps":200000})"},
        {"a counter that went backwards adds nothing",
         {interface("en0", 9000, 100, 0, 3000), interface("en1", 0, 2000)},
         2.0,
         R"({"down_bps":1000,"up_bps":1500})"},
        {"fractions are dropped",
         {interface("en0", 0, 1001)},
         2.0,
         R"({"down_bps":500,"up_bps":0})"},
        {"beyond 64 bits gives the largest integer",
         {interface("en0", 0, max)},
         0.1,
         R"({"down_bps":18446744073709551615,"up_bps":0})"},
        {"no interfaces", {}, 2.0, R"({"down_bps":0,"up_bps":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the text also fixes the order of the keys and that the rates are written as
        // integers.
        EXPECT_EQ(json::to_string(network_tile(c.interfaces, c.seconds)), c.tile);
    }
}

TEST(SamplerTiles, DisksAreRootHomeAndTheUsersMounts) {
    // Prefixes match whole path components: "/mnt" and "/mnt/data" stay, "/mntx" and
    // "/run/mediax/y" do not. Loop devices are dropped even under /media, and so is the card with
    // a total of 0. A relative path does not count as a mount of the user's. The last field does
    // not decide: the stick with true and the backup disk with false both stay.
    const std::vector<Disk> disks = {
        {"/dev/nvme0n1p2", "/", 500, 200, false},
        {"/dev/nvme0n1p1", "/boot/efi", 1, 1, false},
        {"/dev/nvme0n1p3", "/home", 700, 300, false},
        {"/dev/sda1", "/media/anna/Backup", 900, 100, false},
        {"/dev/sdb1", "/run/media/anna/STICK", 64, 60, true},
        {"/dev/mmcblk0p1", "/media/anna/card", 0, 0, true},
        {"/dev/sdc1", "/mnt", 8, 8, false},
        {"/dev/sdc2", "/mnt/data", 9, 9, false},
        {"/dev/loop3", "/snap/firefox/4173", 300, 0, false},
        {"/dev/loop7", "/media/anna/Ubuntu 24.04 LTS amd64", 6, 0, false},
        {"/dev/vdb1", "/srv", 5, 5, false},
        {"/dev/sdd1", "/mntx", 1, 1, false},
        {"/dev/sdd2", "/run/mediax/y", 1, 1, false},
        {"/dev/sdd3", "/run", 1, 1, false},
        {"/dev/sdd4", "/home/anna/mnt", 1, 1, false},
        {"/dev/sdd5", "//media//anna/./Odd", 3, 3, false},
        {"/dev/sdd6", "media/rel", 4, 4, false},
        {"Bad\xFF", "/media/B\xC3", 5, 5, false},
    };
    // The entries keep the order of the mount list. "//media//anna/./Odd" is recognised as a path
    // under /media but shown as it was given. Bytes that are not valid UTF-8 become the
    // replacement character, because JSON text has to be valid.
    EXPECT_EQ(json::to_string(disks_tile(disks)),
              R"({"disks":[)"
              R"({"name":"/dev/nvme0n1p2","mount":"/","total":500,"free":200},)"
              R"({"name":"/dev/nvme0n1p3","mount":"/home","total":700,"free":300},)"
              R"({"name":"/dev/sda1","mount":"/media/anna/Backup","total":900,"free":100},)"
              R"({"name":"/dev/sdb1","mount":"/run/media/anna/STICK","total":64,"free":60},)"
              R"({"name":"/dev/sdc1","mount":"/mnt","total":8,"free":8},)"
              R"({"name":"/dev/sdc2","mount":"/mnt/data","total":9,"free":9},)"
              R"({"name":"/dev/sdd5","mount":"//media//anna/./Odd","total":3,"free":3},)"
              R"({"name":"Bad�","mount":"/media/B�","total":5,"free":5}]})");
    // No disks still give the key with an empty array.
    EXPECT_EQ(json::to_string(disks_tile({})), R"({"disks":[]})");

    // A btrfs "/home" subvolume, or a bind mount, on the device of "/" is the same space again.
    const std::vector<Disk> one_file_system = {
        {"/dev/nvme0n1p3", "/", 500, 200, false},
        {"/dev/nvme0n1p3", "/home", 500, 200, false},
    };
    // Both entries name the same device, so "/" stays and the 500 are not shown twice.
    EXPECT_EQ(json::to_string(disks_tile(one_file_system)),
              R"({"disks":[{"name":"/dev/nvme0n1p3","mount":"/","total":500,"free":200}]})");
}

TEST(SamplerTiles, ProcessesAreGroupedByProgramOrAsSystem) {
    struct Case {
        const char* name;
        std::optional<std::string> exe;
        std::uint32_t uid;
        const char* label;
    };
    const std::string firefox = "/usr/lib/firefox/firefox";
    // A uid below 1000 or a missing executable makes a process part of "Sistem": 999 with a path
    // does, and so does 1000 without one. Otherwise the label is the file name of the executable,
    // not the process name, so "Isolated Web Co" joins firefox. The suffix " (deleted)" is cut off
    // first, but a file called "deleted" keeps its name. Where no file name is left, as for "/" or
    // "/opt/ (deleted)", the process name is used.
    const Case cases[] = {
        {"firefox", firefox, 1000, "firefox"},
        {"Isolated Web Co", firefox, 1000, "firefox"},
        {"Web Content", firefox + " (deleted)", 1000, "firefox"},
        {"python3", "/usr/bin/python3", 1000, "python3"},
        {"node", "/home/anna/.nvm/versions/node/v20.11.0/bin/node", 1001, "node"},
        {"firefox", "/snap/firefox/4173/usr/lib/firefox/firefox", 1000, "firefox"},
        {"code", "/usr/share/code/code", 1000, "code"},
        {"systemd-journal", "/usr/lib/systemd/systemd-journald", 0, "Sistem"},
        {"avahi-daemon", "/usr/sbin/avahi-daemon", 108, "Sistem"},
        {"colord", "/usr/libexec/colord", 999, "Sistem"},
        {"kworker/3:1-events", std::nullopt, 0, "Sistem"},
        {"kthreadd", std::nullopt, 1000, "Sistem"},
        {"a.out", "a.out", 1000, "a.out"},
        {"odd", "/", 1000, "odd"},
        {"gone", "/opt/ (deleted)", 1000, "gone"},
        {"deleted", "/opt/deleted", 1000, "deleted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_label(c.name, c.exe, c.uid), c.label) << c.name;
    }
}

// The uid of 1000 keeps these processes out of the system group, so the executable decides the
// label. Without an executable they still fall under "Sistem".
Process process(std::string name, std::optional<std::string> exe, float cpu, std::uint64_t memory) {
    return Process{0, std::move(name), std::move(exe), 1000, cpu, memory};
}

TEST(SamplerTiles, TopProcessesSumSortRoundAndLimit) {
    struct Case {
        const char* name;
        std::vector<Process> processes;
        const char* tile;
    };
    const std::string firefox = "/usr/lib/firefox/firefox";
    std::vector<Process> ten;
    // p0 to p9 use 1 to 10 percent in rising order, so the expected list is the input reversed and
    // cut after six.
    for (int i = 0; i < 10; ++i) {
        ten.push_back(process("p" + std::to_string(i), "/opt/p" + std::to_string(i),
                              static_cast<float>(i + 1), 1));
    }
    // Shares are added up per label first, then compared with the floor, then rounded. Two shares
    // of 0.06 make 0.12, which passes the floor of 0.1 and is shown as 0.1, while a sum of exactly
    // 0.1 is left out. The long decimals are 32-bit values written with 64-bit precision, as 12.3
    // becomes 12.300000190734863. The width matters for 99.95: as a float it lies slightly below,
    // but ten times it in 32 bits is 999.5, which rounds up to 100.0.
    const Case cases[] = {
        {"one program's processes add up",
         {process("Isolated Web Co", firefox, 30.0f, 100), process("firefox", firefox, 12.5f, 200)},
         R"({"processes":[{"name":"firefox","cpu":42.5,"mem":300}]})"},
        {"the six largest of ten", ten,
         R"({"processes":[{"name":"p9","cpu":10.0,"mem":1},{"name":"p8","cpu":9.0,"mem":1},)"
         R"({"name":"p7","cpu":8.0,"mem":1},{"name":"p6","cpu":7.0,"mem":1},)"
         R"({"name":"p5","cpu":6.0,"mem":1},{"name":"p4","cpu":5.0,"mem":1}]})"},
        {"0.1 itself is never listed",
         {process("a", "/opt/a", 0.1f, 1), process("b", "/opt/b", 0.0f, 1)},
         R"({"processes":[]})"},
        {"rounded in 32 bits",
         {process("a", "/opt/a", 12.34f, 1), process("b", "/opt/b", 0.15f, 1),
          process("c", "/opt/c", 99.95f, 1)},
         R"({"processes":[{"name":"c","cpu":100.0,"mem":1},)"
         R"({"name":"a","cpu":12.300000190734863,"mem":1},)"
         R"({"name":"b","cpu":0.20000000298023224,"mem":1}]})"},
        {"equal totals keep the order in which they were met",
         {process("z", "/opt/z", 5.0f, 1), process("a", "/opt/a", 5.0f, 2),
          process("m", "/opt/m", 7.0f, 3)},
         R"({"processes":[{"name":"m","cpu":7.0,"mem":3},{"name":"z","cpu":5.0,"mem":1},)"
         R"({"name":"a","cpu":5.0,"mem":2}]})"},
        {"small shares add up above the floor",
         {process("k1", std::nullopt, 0.06f, 10), process("k2", std::nullopt, 0.06f, 20)},
         R"({"processes":[{"name":"Sistem","cpu":0.10000000149011612,"mem":30}]})"},
        {"invalid bytes in a name are replaced",
         {process("x", "/opt/ab\xFF", 1.0f, 1)},
         R"({"processes":[{"name":"ab�","cpu":1.0,"mem":1}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_string(top_processes_tile(c.processes)), c.tile);
    }
}

// The keys that each cycle published, as "key key ...".
std::vector<std::string> run_cycles(TileSampler& sampler, int count, Clock::time_point& now) {
    // Moves the caller's clock along, so a second call carries on where the first stopped. Each
    // cycle's keys stand in the order in which they were published.
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string keys;
        // Advanced before the cycle, so the first one already covers 2 s since the sampler was
        // created with the same clock.
        now += milliseconds(2000);
        sampler.cycle(now, [&](const std::string& key, json::Value) {
            keys += keys.empty() ? key : " " + key;
        });
        out.push_back(keys);
    }
    return out;
}

TEST(TileSampler, PublishesEachTileOnItsSchedule) {
    FixtureTree tree;
    auto now = Clock::time_point();
    auto sampler = TileSampler::create(tree.paths(), fixed_space, now);
    ASSERT_TRUE(sampler.has_value());
    // 31 cycles, numbered 0 to 30, reach the slow tiles three times: at 0, 15 and 30.
    const auto cycles = run_cycles(*sampler, 31, now);
    // No top_processes yet: the first reading of the processes is their baseline, and a share
    // needs two.
    EXPECT_EQ(cycles[0], "network disks uptime");
    for (int i = 1; i < 15; ++i) {
        EXPECT_EQ(cycles[i], "network top_processes") << i;
    }
    EXPECT_EQ(cycles[15], "network disks uptime top_processes");
    EXPECT_EQ(cycles[16], "network top_processes");
    EXPECT_EQ(cycles[30], "network disks uptime top_processes");
    // The number counts finished cycles, so it is one more than the index of the last.
    EXPECT_EQ(sampler->cycle_number(), 31u);

    // An uptime that cannot be read is left out silently.
    tree.remove("proc/uptime");
    // Created after the file is gone: the set-up does not depend on the uptime, and the other
    // tiles of the first cycle still come.
    auto later = TileSampler::create(tree.paths(), fixed_space, now);
    EXPECT_EQ(run_cycles(*later, 1, now)[0], "network disks");
}

TEST(TileSampler, ComputesTilesFromTheReader) {
    FixtureTree tree;
    auto start = Clock::time_point();
    auto sampler = TileSampler::create(tree.paths(), fixed_space, start);
    ASSERT_TRUE(sampler.has_value());
    std::map<std::string, std::string> tiles;
    // Keeps the latest text of each tile. A tile that a cycle does not publish keeps its earlier
    // text, so a check after several cycles may see an older one.
    const TilePublisher publish = [&](const std::string& key, json::Value data) {
        tiles[key] = json::to_string(data);
    };

    // Cycle 0, at the very instant of the set-up: the time is raised to 0.1 s, so 1000 bytes
    // received on eth0 are 10000 per second. Loopback does not count, nor does a container's
    // upload, which crosses its veth and docker0 before eth0.
    tree.write("proc/net/dev",
               "Inter-|\n face |\n"
               "    lo: 614127798 0 0 0 0 0 0 0 514127798 0 0 0 0 0 0 0\n"
               "  eth0: 42222327 0 0 0 0 0 0 0 67875 0 0 0 0 0 0 0\n"
               "docker0: 1200000 0 0 0 0 0 0 0 300000 0 0 0 0 0 0 0\n"
               "veth9c1d2e0: 600000 0 0 0 0 0 0 0 900000 0 0 0 0 0 0 0\n");
    sampler->cycle(start, publish);
    EXPECT_EQ(tiles["network"], R"({"down_bps":10000,"up_bps":0})");
    EXPECT_EQ(tiles["uptime"], R"({"seconds":4408})");
    EXPECT_EQ(tiles["disks"],
              R"({"disks":[{"name":"/dev/vda","mount":"/","total":1000,"free":400},)"
              R"({"name":"/dev/sdb1","mount":"/media/usb stick","total":1000,"free":400},)"
              R"({"name":"/dev/sr0","mount":"/media/cdrom","total":1000,"free":400}]})");
    // Asked with count, because indexing the map would itself create the entry.
    EXPECT_EQ(tiles.count("top_processes"), 0u);

    // Cycle 1, 2 s later: node used half a CPU.
    const auto tps = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // CPU shares are measured over the time in this file, not over the time passed to cycle, so
    // both have to move by the same 2 s.
    tree.write("proc/uptime", "4410.23 0\n");
    // User time grows from 5000 by tps ticks, which is one second of CPU. Over 2 s that makes 50
    // percent.
    tree.write("proc/4100/stat", "4100 (node) R 345 4100 345 34816 4100 4194304 90000 0 12 0 " +
                                     std::to_string(5000 + tps) +
                                     " 1000 0 0 20 0 11 0 400000 1187299328 25000 0\n");
    sampler->cycle(start + milliseconds(2000), publish);
    // proc/net/dev was not rewritten, so the counters equal those of cycle 0 and the rates fall to
    // 0. This shows that the previous values moved on with that cycle.
    EXPECT_EQ(tiles["network"], R"({"down_bps":0,"up_bps":0})");
    // node stands alone because the other processes of the tree used no CPU and stay under the
    // floor. Its memory is the 25000 resident pages times the page size.
    EXPECT_EQ(tiles["top_processes"],
              R"({"processes":[{"name":"node","cpu":50.0,"mem":)" +
                  std::to_string(25000 * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) +
                  "}]}");
}

// After a pause, the first rates and CPU shares cover the cycle's own interval: what moved while
// nobody was connected is left out, or a phone would see a burst that never happened.
TEST(TileSampler, ResumingTakesNewBaselinesAndPublishesEveryTile) {
    FixtureTree tree;
    const auto tps = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // Writes the whole interface list with eth0 alone. The sent bytes stay at 67875, so the upload
    // is 0 throughout.
    const auto net = [&](std::uint64_t eth0_received) {
        tree.write("proc/net/dev", "Inter-|\n face |\n  eth0: " + std::to_string(eth0_received) +
                                       " 0 0 0 0 0 0 0 67875 0 0 0 0 0 0 0\n");
    };
    const auto node = [&](std::uint64_t user_ticks) {
        tree.write("proc/4100/stat", "4100 (node) R 345 4100 345 34816 4100 4194304 90000 0 12 0 " +
                                         std::to_string(user_ticks) +
                                         " 1000 0 0 20 0 11 0 400000 1187299328 25000 0\n");
    };
    auto now = Clock::time_point();
    auto sampler = TileSampler::create(tree.paths(), fixed_space, now);
    ASSERT_TRUE(sampler.has_value());
    // Two cycles first, so there are old baselines and a cycle count for resume to replace.
    run_cycles(*sampler, 2, now);

    // A pause of 100 s, during which eth0 received 10 MB and node used 10 s of CPU.
    net(42221327 + 10'000'000);
    node(5000 + 10 * tps);
    tree.write("proc/uptime", "4512.23 0\n");
    now += std::chrono::seconds(100);
    // The files already hold the figures of the pause when this reads them, so those become the
    // new baseline. The clock has to be moved first as well, since the next rates are divided by
    // the time from here.
    sampler->resume(now);

    // One interval after resuming: 4000 bytes and a quarter of a CPU over its 2 s.
    net(42221327 + 10'004'000);
    node(5000 + 10 * tps + tps / 2);
    tree.write("proc/uptime", "4514.23 0\n");
    std::map<std::string, std::string> tiles;
    sampler->cycle(now + milliseconds(2000), [&](const std::string& key, json::Value data) {
        tiles[key] = json::to_string(data);
    });
    // 4000 bytes over 2 s. Counted from before the pause it would be 10004000 bytes over 102 s,
    // about 98000 per second.
    EXPECT_EQ(tiles["network"], R"({"down_bps":2000,"up_bps":0})");
    // tps / 2 ticks are half a second of CPU, and over 2 s that is 25 percent. Unlike the first
    // cycle after creation, the first one after a resume has this tile, because resuming reads the
    // processes for a baseline.
    EXPECT_EQ(tiles["top_processes"],
              R"({"processes":[{"name":"node","cpu":25.0,"mem":)" +
                  std::to_string(25000 * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) +
                  "}]}");
    EXPECT_EQ(tiles["uptime"], R"({"seconds":4514})");
    EXPECT_EQ(tiles.count("disks"), 1u);
    // The count of cycles starts again: the slow tiles come every SLOW_TILE_CYCLES from here.
    EXPECT_EQ(run_cycles(*sampler, SLOW_TILE_CYCLES, now).back(),
              "network disks uptime top_processes");
}

// The disks tile of whole mount lists, as Linux desktops have them.
TEST(TileSampler, DisksOfLinuxDesktops) {
    struct Case {
        const char* name;
        const char* mounts;
        std::vector<std::string> kept;  // "device mount"
    };
    // In the first list the loop devices are left out wherever they are mounted, including the
    // image under /media, and so are /boot/efi and the mounts without a device. In the second,
    // /home is on the device of "/" and is the same space again. A space inside a path is written
    // as \040 in the mount list, since spaces separate the fields.
    const Case cases[] = {
        {"Ubuntu with snaps, a separate /home, a backup disk and an opened ISO",
         "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
         "/dev/nvme0n1p2 / ext4 rw,relatime,errors=remount-ro 0 0\n"
         "/dev/loop0 /snap/bare/5 squashfs ro,nodev,relatime,errors=continue,threads=single 0 0\n"
         "/dev/loop2 /snap/firefox/4173 squashfs ro,nodev,relatime,errors=continue 0 0\n"
         "/dev/nvme0n1p1 /boot/efi vfat rw,relatime,fmask=0077,dmask=0077,codepage=437 0 0\n"
         "/dev/nvme0n1p3 /home ext4 rw,relatime 0 0\n"
         "tmpfs /run/user/1000 tmpfs rw,nosuid,nodev,relatime,size=1620600k,mode=700 0 0\n"
         "/dev/sda1 /media/anna/Backup ext4 rw,nosuid,nodev,relatime,errors=remount-ro 0 0\n"
         "/dev/loop3 /media/anna/Ubuntu\\04024.04\\040LTS\\040amd64 iso9660 "
         "ro,nosuid,nodev,relatime,nojoliet,check=none,map=n,blocksize=2048 0 0\n",
         {"/dev/nvme0n1p2 /", "/dev/nvme0n1p3 /home", "/dev/sda1 /media/anna/Backup"}},
        {"Fedora on btrfs with a stick and a disk mounted by hand",
         "/dev/nvme0n1p3 / btrfs rw,relatime,seclabel,compress=zstd:1,subvolid=257,subvol=/root "
         "0 0\n"
         "/dev/nvme0n1p3 /home btrfs rw,relatime,seclabel,compress=zstd:1,subvolid=256,"
         "subvol=/home 0 0\n"
         "/dev/nvme0n1p2 /boot ext4 rw,relatime,seclabel 0 0\n"
         "/dev/sdb1 /run/media/anna/STICK vfat rw,nosuid,nodev,relatime,uid=1000,gid=1000 0 0\n"
         "/dev/sdc1 /mnt/data ext4 rw,relatime 0 0\n",
         {"/dev/nvme0n1p3 /", "/dev/sdb1 /run/media/anna/STICK", "/dev/sdc1 /mnt/data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        // Replaced before the sampler is created, because the set-up already needs the mount list.
        tree.write("proc/mounts", c.mounts);
        auto now = Clock::time_point();
        auto sampler = TileSampler::create(tree.paths(), fixed_space, now);
        ASSERT_TRUE(sampler.has_value());
        std::vector<std::string> kept;
        sampler->cycle(now, [&](const std::string& key, json::Value data) {
            // One cycle is enough: the disks are among the tiles of cycle 0. The other keys are
            // passed over.
            if (key == "disks") {
                for (const json::Value& disk : data.find("disks")->as_array()) {
                    kept.push_back(disk.find("name")->as_string() + " " +
                                   disk.find("mount")->as_string());
                }
            }
        });
        EXPECT_EQ(kept, c.kept);
    }
}

// The top-processes tile of a desktop's /proc: a browser's processes, one of them still running
// the binary an upgrade replaced, root's journal daemon, a kernel thread and a user's script. The
// kernel thread's time comes from its schedstat file once it is known; its stat file, read only
// then, is left as it was.
TEST(TileSampler, TopProcessesOfALinuxDesktop) {
    struct Proc {
        int pid;
        const char* comm;
        const char* exe;  // nullptr: a kernel thread
        std::uint32_t uid;
        std::uint64_t half_cpus;  // CPU use in the cycle, in halves of one CPU
        std::uint64_t rss_pages;
    };
    // The three firefox entries add up to four halves, 200 percent, and 180000 pages; the one with
    // " (deleted)" belongs to them. python3 has three halves, 150 percent. The journal daemon and
    // the kernel thread have one half each and share "Sistem" at 100 percent.
    const Proc procs[] = {
        {2210, "firefox", "/usr/lib/firefox/firefox", 1000, 1, 100000},
        {2398, "Isolated Web Co", "/usr/lib/firefox/firefox", 1000, 2, 50000},
        {2467, "Web Content", "/usr/lib/firefox/firefox (deleted)", 1000, 1, 30000},
        {312, "systemd-journal", "/usr/lib/systemd/systemd-journald", 0, 1, 4000},
        {88, "kworker/3:1-events", nullptr, 0, 1, 0},
        {5012, "python3", "/usr/bin/python3", 1000, 3, 8000},
    };
    const auto tps = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    FixtureTree tree;
    // As the kernel writes them, all CPU time in utime; a kernel thread's flags hold PF_KTHREAD.
    auto write_stat = [&](const Proc& p, std::uint64_t ticks) {
        // PF_KTHREAD is the bit 2097152. It is part of 2129984, which is 2097152 + 32832, and not
        // of 4194560.
        const char* flags = p.exe == nullptr ? "2129984" : "4194560";
        tree.write("proc/" + std::to_string(p.pid) + "/stat",
                   std::to_string(p.pid) + " (" + p.comm + ") S 1 " + std::to_string(p.pid) + " " +
                       std::to_string(p.pid) + " 0 -1 " + flags + " 16653 0 0 0 " +
                       std::to_string(ticks) + " 0 0 0 20 0 1 0 3000 74063872 " +
                       std::to_string(p.rss_pages) + " 18446744073709551615 1 1 0 0 0 0 0\n");
    };
    // Its run time in nanoseconds, its wait and its count of turns.
    auto write_schedstat = [&](const Proc& p, std::uint64_t ticks) {
        // Multiplied before dividing, so no part of a second is lost. At 100 ticks per second,
        // 1000 ticks give 10000000000 ns, or 10 s.
        tree.write("proc/" + std::to_string(p.pid) + "/schedstat",
                   std::to_string(ticks * 1'000'000'000 / tps) + " 5000 12\n");
    };
    for (const Proc& p : procs) {
        const std::string dir = "proc/" + std::to_string(p.pid);
        const std::string uid = std::to_string(p.uid);
        write_stat(p, 1000);
        write_schedstat(p, 1000);
        tree.write(dir + "/status", std::string("Name:\t") + p.comm +
                                        "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + uid +
                                        "\t" + uid + "\t" + uid + "\t" + uid + "\n");
        // A kernel thread gets no exe link, as in a real /proc.
        if (p.exe != nullptr) {
            tree.link(dir + "/exe", p.exe);
        }
    }
    auto now = Clock::time_point();
    auto sampler = TileSampler::create(tree.paths(), fixed_space, now);
    ASSERT_TRUE(sampler.has_value());
    std::string tile;
    const TilePublisher publish = [&](const std::string& key, json::Value data) {
        if (key == "top_processes") {
            tile = json::to_string(data);
        }
    };
    // Takes the baseline of the processes. No top_processes tile comes from it, so tile stays
    // empty until the second cycle.
    sampler->cycle(now, publish);

    // 2 s later.
    tree.write("proc/uptime", "4410.23 0\n");
    for (const Proc& p : procs) {
        // Moves just the file that counts for each kind: schedstat for the kernel thread, stat for
        // the others. Reading the wrong one would show no CPU use at all. The cycle lasts 2 s, so
        // tps ticks are one half of a CPU.
        if (p.exe == nullptr) {
            write_schedstat(p, 1000 + p.half_cpus * tps);
        } else {
            write_stat(p, 1000 + p.half_cpus * tps);
        }
    }
    sampler->cycle(now + milliseconds(2000), publish);
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Sistem holds root's systemd at pid 1 as well, idle but resident.
    EXPECT_EQ(tile, R"({"processes":[{"name":"firefox","cpu":200.0,"mem":)" +
                        std::to_string(180000 * page) +
                        R"(},{"name":"python3","cpu":150.0,"mem":)" + std::to_string(8000 * page) +
                        R"(},{"name":"Sistem","cpu":100.0,"mem":)" +
                        std::to_string((4000 + 3300) * page) + "}]}");
}

// The events of the thread's set-up failures, as "message" or "message: error".
class ErrorCapture {
  public:
    // The sink keeps a pointer to this object. The mutex member makes the class impossible to
    // copy, so the pointer cannot end up referring to another instance.
    ErrorCapture() {
        runtime::diag::set_sink([this](const runtime::diag::Event& e) {
            EXPECT_EQ(e.level, runtime::diag::Level::error);
            EXPECT_EQ(e.module, "vesk_agent::sampler");
            std::string line(e.message);
            // Fields are appended as ": name=value"; an event without fields is its message alone.
            for (const auto& f : e.fields) {
                line += ": " + std::string(f.name) + "=" + std::string(f.value);
            }
            // Taken for the list only, after the line has been built. events() takes the same lock
            // and returns a copy, so a caller does not hold on to a list that may still grow.
            std::lock_guard lock(mutex_);
            events_.push_back(line);
        });
    }
    // The sink has to be taken away while the mutex and the list still exist; a later event would
    // otherwise write into a destroyed object.
    ~ErrorCapture() { runtime::diag::set_sink({}); }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(TileSampler, SetUpFailsWithoutNetworkOrDiskList) {
    for (const char* missing : {"proc/net/dev", "proc/mounts"}) {
        SCOPED_TRACE(missing);
        // New in each round, so the events compared below belong to one missing file. Exactly one
        // event is expected, without any fields.
        ErrorCapture errors;
        FixtureTree tree;
        tree.remove(missing);
        EXPECT_FALSE(TileSampler::create(tree.paths(), fixed_space, Clock::now()).has_value());
        EXPECT_EQ(errors.events(), std::vector<std::string>{"network/disk sampler unavailable"});
    }
}

TEST(ExtraSampler, EndsOnceItHoldsTheOnlyReferenceToTheHub) {
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    FixtureTree tree;
    auto hub = ExtrasHub::create(std::make_shared<NullPlatform>());
    // Subscribed before the thread starts, so that its first tile cannot be missed.
    auto rx = hub->subscribe();
    // The thread gets a reference of its own to the hub, next to the one the test holds.
    auto sampler = spawn_extra_sampler(*rt, hub, {tree.paths(), fixed_space, milliseconds(1)});

    // The first tile of the first cycle.
    auto first = rt->block_on(rx.receive());
    // Index 0 holds an event. The pointer taken next points into first, which lives until the end
    // of the test.
    ASSERT_EQ(first.index(), 0u);
    const auto* widget = std::get_if<ExtrasEvent::Widget>(&std::get<0>(first).v);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->key, "network");

    // The agent object goes; the thread notices at the end of its next cycle.
    hub.reset();
    // Returns because the hub reference above was the last one outside the thread. The receiver is
    // still open and does not keep the thread going.
    EXPECT_TRUE(rt->block_on(sampler.wait()).has_value());
}

// Whether a thread of this process carries the name.
bool thread_named(std::string_view name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) {
            return true;
        }
    }
    return false;
}

// Has no time limit of its own: if the thread never appears, the test hangs here. Callers use it
// so that a stop meets a running thread rather than one not yet started.
void wait_for_thread(std::string_view name) {
    while (!thread_named(name)) {
        std::this_thread::yield();
    }
}

TEST(ExtraSampler, StoppingEndsTheThreadInTheMiddleOfAWait) {
    // Asleep for an interval far longer than any test, or waiting for a phone that never comes:
    // only stop() can end either wait.
    for (const bool waits_for_a_phone : {false, true}) {
        SCOPED_TRACE(waits_for_a_phone);
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        FixtureTree tree;
        auto hub = ExtrasHub::create(std::make_shared<NullPlatform>());
        // Without this object the sampler measures whether or not a phone is connected. With it,
        // and nobody connected, the thread waits for a phone before it measures.
        auto phones = waits_for_a_phone ? std::make_shared<ConnectedPhones>() : nullptr;
        auto sampler = spawn_extra_sampler(
            *rt, hub, {tree.paths(), fixed_space, std::chrono::hours(1), phones});
        wait_for_thread("vesk-sampler");
        sampler.stop();
        EXPECT_TRUE(rt->block_on(sampler.wait()).has_value());
        // In both cases nothing was published: the sleep comes before the first cycle, so an
        // hour's interval leaves the hub empty.
        EXPECT_TRUE(hub->snapshot().empty());
        // By the end of the wait the thread has let go of its hub, and the test's reference is the
        // only one.
        EXPECT_EQ(hub.use_count(), 1);
    }
}

// The tiles of a phone's initial state are never those measured before a pause.
TEST(ExtraSampler, MeasuresOnlyWhileAPhoneIsConnectedAndForgetsItsTilesMeanwhile) {
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    FixtureTree tree;
    auto hub = ExtrasHub::create(std::make_shared<NullPlatform>());
    // Stands for a tile that does not come from the sampler, to show that a pause removes the
    // sampler's own four and nothing else.
    hub->update("weather", json::Object{{"celsius", 21}});
    auto phones = std::make_shared<ConnectedPhones>();
    auto sampler =
        spawn_extra_sampler(*rt, hub, {tree.paths(), fixed_space, milliseconds(1), phones});
    // The snapshot comes in the order of the keys, so the joined text can be compared with one
    // fixed string.
    const auto keys = [&] {
        std::string out;
        for (const auto& [key, data] : hub->snapshot())
            out += out.empty() ? key : " " + key;
        return out;
    };
    // Polls for up to 10 s, since the thread works at its own pace. The condition is tried once
    // more at the end, so one that becomes true during the last sleep still counts.
    const auto eventually = [](const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!condition() && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        return condition();
    };
    const std::string all = "disks network top_processes uptime weather";

    // The second visit shows that the thread comes back from a pause, publishes all tiles again
    // and forgets them again.
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        phones->connected();
        EXPECT_TRUE(eventually([&] { return keys() == all; })) << keys();
        phones->disconnected();
        // The app's own tile stays.
        EXPECT_TRUE(eventually([&] { return keys() == "weather"; })) << keys();
    }
    sampler.stop();
    EXPECT_TRUE(rt->block_on(sampler.wait()).has_value());
}

// A disk whose daemon never answers (hung FUSE or network mounts under a local type, a dying disk)
// leaves it out of the disks tile and changes nothing else: the cycles go on, and stopping the
// thread and the runtime returns while the call still hangs.
TEST(ExtraSampler, ADiskThatNeverAnswersHoldsBackNeitherTheOtherTilesNorStop) {
    // Shared with the thread that asks, which outlives the runtime while the call hangs.
    auto gate = std::make_shared<test::Gate>();
    auto root_asked = std::make_shared<std::atomic<int>>(0);
    // Captures the shared pointers by value. The call that hangs is still inside this function
    // when the runtime is gone, so references to locals would not do.
    const SpaceOf space_of = [gate, root_asked](const std::string& mount) {
        // "/" is asked once in each reading of the disks, so its count tells how many readings
        // were begun, whatever happens to the stuck mount.
        if (mount == "/") {
            ++*root_asked;
        } else if (mount == "/media/usb stick") {
            gate->wait();
        }
        return std::optional<DiskSpace>(DiskSpace{1000, 400});
    };
    {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        FixtureTree tree;
        auto hub = ExtrasHub::create(std::make_shared<NullPlatform>());
        auto sampler = spawn_extra_sampler(*rt, hub, {tree.paths(), space_of, milliseconds(1)});
        // The disks are read every SLOW_TILE_CYCLES cycles: three readings, past the hung one.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Readings fall on cycles 0, 15 and 30, so with an interval of 1 ms the third comes
        // quickly. When it has begun, the earlier ones have had their tiles published.
        while (*root_asked < 3 && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_GE(*root_asked, 3);
        std::map<std::string, std::string> tiles;
        for (const auto& [key, data] : hub->snapshot()) {
            tiles[key] = json::to_string(data);
        }
        // The stick is missing, but the drive after it in the mount list is there: the stuck call
        // does not hold back the disks that follow.
        EXPECT_EQ(tiles["disks"],
                  R"({"disks":[{"name":"/dev/vda","mount":"/","total":1000,"free":400},)"
                  R"({"name":"/dev/sr0","mount":"/media/cdrom","total":1000,"free":400}]})");
        for (const char* key : {"network", "uptime", "top_processes"}) {
            EXPECT_EQ(tiles.count(key), 1u) << key;
        }
        sampler.stop();
        EXPECT_TRUE(rt->block_on(sampler.wait()).has_value());
        // The gate is still closed here. If stopping or joining waited for the stuck call, the
        // test would not get past these lines.
        rt->stop();
        rt->join();
    }
    // Lets the stuck call return at last. It comes after the block, so that the whole shutdown
    // above ran while the call was hanging.
    gate->open();
}

TEST(ExtraSampler, DroppingTheHandleStopsTheThread) {
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    FixtureTree tree;
    auto hub = ExtrasHub::create(std::make_shared<NullPlatform>());
    // As when a stopped agent lets go of its running state: the next start runs one sampler.
    {
        auto sampler =
            spawn_extra_sampler(*rt, hub, {tree.paths(), fixed_space, std::chrono::hours(1)});
        // Makes sure the thread is running and holds the hub before the closing brace drops the
        // handle. No stop is called in this test.
        wait_for_thread("vesk-sampler");
    }
    // Joining waits for every blocking job: it returns only because the thread ended.
    rt->stop();
    rt->join();
    // The thread's reference is gone as well, so nothing of the sampler outlives the join.
    EXPECT_EQ(hub.use_count(), 1);
}

}  // namespace
}  // namespace vesk::agent

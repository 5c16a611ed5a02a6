#include <vesk/agent/process_reader.hpp>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

using test::find;
using test::FixtureTree;

double ticks_per_second() {
    return static_cast<double>(::sysconf(_SC_CLK_TCK));
}
std::uint64_t page_size() {
    return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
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

// A kernel thread, known by the kernel's flag in its stat line, is never asked for an executable
// (it has none): here a link that the kernel would never give is passed over. Its CPU time still
// counts, towards the system's share of the tile.
TEST(ProcessReader, AKernelThreadIsReadForItsCpuButNeverForAnExecutable) {
    FixtureTree tree;
    tree.link("proc/2/exe", "/usr/bin/not-a-kernel-thread");
    tree.write("proc/2/status", "Name:\tkthreadd\nUid:\t1000\t1000\t1000\t1000\n");
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value());
    reader->refresh();
    ASSERT_NE(find(reader->processes(), 2), nullptr);
    EXPECT_EQ(find(reader->processes(), 2)->exe, std::nullopt);
    EXPECT_EQ(find(reader->processes(), 2)->uid, 0u);

    // 2 s later it used half a CPU.
    const auto ticks = static_cast<std::uint64_t>(3 + ticks_per_second());
    tree.write("proc/uptime", "4410.23 24284.39\n");
    tree.write("proc/2/stat", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 " +
                                  std::to_string(ticks) +
                                  " 0 0 20 0 1 0 12 0 0 18446744073709551615 0 0 0 0 0 0\n");
    for (std::uint64_t k = 0; k < ProcessReader::EXECUTABLE_RECHECK; ++k) {
        reader->refresh();
        ASSERT_NE(find(reader->processes(), 2), nullptr);
        EXPECT_EQ(find(reader->processes(), 2)->exe, std::nullopt);
        if (k == 0) {
            EXPECT_FLOAT_EQ(find(reader->processes(), 2)->cpu_percent, 50.0f);
        }
    }
}

// Once known from its stat line, a kernel thread is read through its schedstat file alone: its
// run time in nanoseconds, all the tile takes from it. While it does not run it is left out of the
// list, and it comes back when it does. A kernel that writes zeros there is read through stat.
TEST(ProcessReader, AKernelThreadIsFollowedThroughItsRunTime) {
    struct Case {
        const char* name;
        std::uint64_t run_ns_before;  // what schedstat says at the first refresh
        float cpu;                    // at the second, after half a CPU for 2 s
    };
    const Case cases[] = {
        {"schedstat", 7'000'000'000, 50.0f},
        {"a kernel without it", 0, 50.0f},
    };
    const auto ticks = static_cast<std::uint64_t>(ticks_per_second());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        const auto kthreadd = [&](std::uint64_t stat_ticks) {
            tree.write("proc/2/stat", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 " +
                                          std::to_string(stat_ticks) +
                                          " 0 0 20 0 1 0 12 0 0 18446744073709551615 0 0 0 0\n");
        };
        kthreadd(3);
        tree.write("proc/2/schedstat", std::to_string(c.run_ns_before) + " 1000 9\n");
        auto reader = ProcessReader::create(tree.paths());
        ASSERT_TRUE(reader.has_value());
        reader->refresh();
        ASSERT_NE(find(reader->processes(), 2), nullptr);

        // 2 s later: one second of run time, in whichever file the reader follows.
        tree.write("proc/uptime", "4410.23 24284.39\n");
        kthreadd(3 + (c.run_ns_before == 0 ? ticks : 0));
        if (c.run_ns_before != 0) {
            tree.write("proc/2/schedstat",
                       std::to_string(c.run_ns_before + 1'000'000'000) + " 0 9\n");
        }
        reader->refresh();
        ASSERT_NE(find(reader->processes(), 2), nullptr);
        EXPECT_FLOAT_EQ(find(reader->processes(), 2)->cpu_percent, c.cpu);
        EXPECT_EQ(find(reader->processes(), 2)->memory, 0u);

        tree.write("proc/uptime", "4412.23 24288.39\n");
        reader->refresh();
        const Process* idle = find(reader->processes(), 2);
        if (c.run_ns_before != 0) {
            EXPECT_EQ(idle, nullptr);
            tree.write("proc/uptime", "4414.23 24292.39\n");
            tree.write("proc/2/schedstat",
                       std::to_string(c.run_ns_before + 1'200'000'000) + " 0 9\n");
            reader->refresh();
            ASSERT_NE(find(reader->processes(), 2), nullptr);
            EXPECT_FLOAT_EQ(find(reader->processes(), 2)->cpu_percent, 10.0f);
        } else {
            ASSERT_NE(idle, nullptr);
            EXPECT_EQ(idle->cpu_percent, 0.0f);
        }
    }
}

// Process 4100 as the kernel shows it after starting the program `name`: the same pid and start
// time, renamed.
void exec(const FixtureTree& tree, const std::string& name, const std::string& exe,
          const std::string& status) {
    tree.write("proc/4100/stat", "4100 (" + name +
                                     ") R 345 4100 345 34816 4100 4194304 90000 0 12 0 5000 1000 "
                                     "0 0 20 0 11 0 400000 1187299328 25000 0\n");
    tree.remove("proc/4100/exe");
    tree.link("proc/4100/exe", exe);
    tree.write("proc/4100/status", status);
}

TEST(ProcessReader, ReadsTheOwnerAgainWhenAProcessStartsAnotherProgram) {
    FixtureTree tree;
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value());
    reader->refresh();
    EXPECT_EQ(find(reader->processes(), 4100)->uid, 1000u);

    // The user's process runs "exec sudo -s": a setuid program, root's.
    exec(tree, "sudo", "/usr/bin/sudo", "Name:\tsudo\nUid:\t1000\t0\t0\t0\n");
    reader->refresh();
    EXPECT_EQ(find(reader->processes(), 4100)->exe, "/usr/bin/sudo");
    EXPECT_EQ(find(reader->processes(), 4100)->uid, 0u);

    // A garbled owner is as unreadable as a missing one.
    exec(tree, "bash", "/usr/bin/bash", "Name:\tbash\nUid:\tnobody\n");
    reader->refresh();
    EXPECT_EQ(find(reader->processes(), 4100), nullptr);
}

// The executable link is read when a process is first seen and when it starts another program;
// one that replaced itself by a program of the same name is noticed a few refreshes later.
TEST(ProcessReader, ReadsTheExecutableAgainOnlyWhenTheProgramMayHaveChanged) {
    FixtureTree tree;
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value());
    reader->refresh();
    const auto exe = [&] { return find(reader->processes(), 4100)->exe; };
    ASSERT_EQ(exe(), "/opt/local/bin/node");

    // A link that would now read otherwise is not read while the process keeps its name.
    tree.remove("proc/4100/exe");
    tree.link("proc/4100/exe", "/home/dev/.nvm/bin/node");
    reader->refresh();
    EXPECT_EQ(exe(), "/opt/local/bin/node");
    int refreshes = 1;
    while (exe() == "/opt/local/bin/node" && refreshes < 100) {
        reader->refresh();
        ++refreshes;
    }
    EXPECT_EQ(exe(), "/home/dev/.nvm/bin/node");
    EXPECT_LE(refreshes, static_cast<int>(ProcessReader::EXECUTABLE_RECHECK));

    // A new name is a new program, read at once.
    exec(tree, "deno", "/usr/bin/deno", "Name:\tdeno\nUid:\t1000\t1000\t1000\t1000\n");
    reader->refresh();
    EXPECT_EQ(exe(), "/usr/bin/deno");
}

// Each listed process's stat file stays open from one refresh to the next, and is closed when its
// process ends or the scans pause.
TEST(ProcessReader, KeepsTheStatFilesOfListedProcessesOpenUntilThePause) {
    FixtureTree tree;
    auto reader = ProcessReader::create(tree.paths());
    ASSERT_TRUE(reader.has_value());
    const auto open_files = [] {
        const std::filesystem::directory_iterator fds("/proc/self/fd");
        return static_cast<std::size_t>(std::distance(fds, {}));
    };
    const std::size_t before = open_files();

    reader->refresh();
    ASSERT_EQ(reader->processes().size(), 4u);
    EXPECT_EQ(open_files(), before + 4);
    tree.remove("proc/345");
    reader->refresh();
    EXPECT_EQ(open_files(), before + 3);

    reader->close_files();
    EXPECT_EQ(open_files(), before);
    reader->refresh();
    EXPECT_EQ(open_files(), before + 3);
}

TEST(ProcessReader, CreationFailsWithoutTheProcessTable) {
    auto reader = ProcessReader::create({"/nonexistent/vesk-proc", "/nonexistent/vesk-sys"});
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().message(),
              "cannot read /nonexistent/vesk-proc: No such file or directory");
}

}  // namespace
}  // namespace vesk::agent

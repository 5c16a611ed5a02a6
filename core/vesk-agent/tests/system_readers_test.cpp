/*
 * Runs the CPU and memory, process, network, disk and uptime readers on their default paths
 * against the live machine, so it passes only where a Linux-style /proc is present.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <vesk/agent/cpu_memory_reader.hpp>
#include <vesk/agent/disk_list.hpp>
#include <vesk/agent/network_list.hpp>
#include <vesk/agent/process_reader.hpp>
#include <vesk/agent/uptime.hpp>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;

using test::find;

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
    // The test's own process is the one entry whose executable and user can be learned
    // independently, from /proc/self/exe and geteuid().
    const Process* self = find(processes->processes(), ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->uid, ::geteuid());
    EXPECT_GT(self->memory, 0u);

    // Interfaces, disks and uptime differ between machines, so only success is checked.
    EXPECT_TRUE(NetworkList::create().has_value());
    EXPECT_TRUE(DiskList::create().has_value());
    EXPECT_TRUE(read_uptime().has_value());
}

}  // namespace
}  // namespace vesk::agent

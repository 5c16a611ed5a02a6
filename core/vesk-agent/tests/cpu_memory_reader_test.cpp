/*
 * Runs the reader against a temporary tree of proc files that the tests rewrite or remove between
 * calls. Creation takes the first CPU counters, and a refresh turns the change since the previous
 * reading into percentages, so the order of writes and refreshes decides each expected figure.
 * Creation fails without usable counters, while a later refresh that cannot read them keeps the
 * old figures.
 */
#include <vesk/agent/cpu_memory_reader.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

using test::FixtureTree;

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
    // Busy time over all time since creation: 300 / (300 + 700) is 30%, cpu0 200 / 500 is 40% and
    // cpu1 100 / 500 is 20%.
    EXPECT_FLOAT_EQ(reader->cpu_percent(), 30.0f);
    EXPECT_EQ(reader->per_cpu_percent(), (std::vector<float>{40.0f, 20.0f}));
    EXPECT_EQ(reader->memory_total_bytes(), 24682120ull * 1024);
    // Used is total less available, in KiB: 24682120 - 20387668 = 4294452, then times 1024 for
    // bytes.
    EXPECT_EQ(reader->memory_used_bytes(), (24682120ull - 20387668ull) * 1024);

    // Nothing happened: 0, not a division by zero. Counters that went backwards give 0 too.
    reader->refresh();
    EXPECT_EQ(reader->cpu_percent(), 0.0f);
    // The first counter of the total line falls from 1200 to 100, while the lines of the single
    // CPUs stay as they were.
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
        // A new tree for each case, so a file removed or overwritten in one cannot affect the
        // next.
        FixtureTree tree;
        if (c.stat == nullptr) {
            tree.remove("proc/stat");
        } else {
            tree.write("proc/stat", c.stat);
        }
        auto reader = CpuMemoryReader::create(tree.paths());
        ASSERT_FALSE(reader.has_value());
        // The start of the message shows which kind of error came back; the rest holds a path that
        // differs per run.
        EXPECT_TRUE(reader.error().message().starts_with(c.message_start))
            << reader.error().message();
        EXPECT_NE(reader.error().message().find("stat"), std::string::npos);
    }
}

}  // namespace
}  // namespace vesk::agent

/*
 * Gives system-reader tests a throwaway directory tree to edit between refreshes, a latch to hold
 * up a fake call, and a lookup by pid. Each FixtureTree owns its directory from constructor to
 * destructor, and readers reach it through paths().
 */
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <vesk/agent/process_reader.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk_test_data.hpp>

namespace vesk::agent::test {

// A writable copy of testdata/sysinfo, a /proc and /sys tree of a small machine.
class FixtureTree {
  public:
    FixtureTree() {
        namespace fs = std::filesystem;
        // Pid and counter together keep trees apart, both across test processes and within one.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("vesk-sysinfo-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears what an earlier process with the same pid may have left behind.
        fs::remove_all(root_);
        // Links are copied as links, so their targets needn't exist on this machine.
        fs::copy(fs::path(VESK_TEST_DATA_DIR) / "sysinfo", root_,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    ~FixtureTree() { std::filesystem::remove_all(root_); }
    // A copy would delete the same directory a second time.
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    SystemPaths paths() const { return {root_ / "proc", root_ / "sys"}; }

    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::trunc) << text;
    }
    void link(const std::string& relative, const std::string& target) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        // Throws if the name exists, so a test replacing a link must remove it first.
        std::filesystem::create_symlink(target, root_ / relative);
    }
    void remove(const std::string& relative) const {
        std::filesystem::remove_all(root_ / relative);
    }

  private:
    std::filesystem::path root_;
};

// Holds the calls of a stand-in until the test opens it, as a mount whose daemon hangs would.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate lets calls made after open() pass at once; the gate never closes again.
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The process with that pid, or null.
inline const Process* find(const std::vector<Process>& processes, int pid) {
    for (const auto& p : processes) {
        if (p.pid == pid) {
            return &p;
        }
    }
    return nullptr;
}

}  // namespace vesk::agent::test

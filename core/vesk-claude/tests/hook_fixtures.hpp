#pragma once

// Claude Code's hook JSON and session files from the test data, and running a hub's coroutines on a
// test thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/json.hpp>
#include <vesk_test_data.hpp>

namespace hook_fixtures {

namespace json = vesk::proto::json;

inline std::filesystem::path data_dir() {
    return std::filesystem::path(VESK_TEST_DATA_DIR) / "claude-code";
}

// Writes a file, making its folders first.
inline void write_text(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::Value();
}

// A hook JSON, by its path below claude-code/ without ".json": "hooks/stop".
inline json::Value hook(const std::string& name) {
    return parse(read_text(data_dir() / (name + ".json")));
}

// Sets (or adds) a top-level member.
inline void set(json::Value& object, std::string_view name, json::Value value) {
    for (json::Member& m : object.as_object()) {
        if (m.name == name) {
            m.value = std::move(value);
            return;
        }
    }
    object.as_object().push_back({std::string(name), std::move(value)});
}

inline void remove(json::Value& object, std::string_view name) {
    std::erase_if(object.as_object(), [&](const json::Member& m) { return m.name == name; });
}

// A process id that no process can have: ids stay below the kernel's limit.
inline std::uint32_t dead_pid() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    std::uint32_t max = 4'194'304;
    in >> max;
    return max;
}

inline std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

// A fixture session file with its "pid" replaced, so that whether its process runs is known.
inline std::string session_file(const std::string& fixture, std::optional<std::uint32_t> pid) {
    json::Value file = parse(read_text(data_dir() / fixture));
    if (pid) {
        set(file, "pid", json::Value(std::uint64_t{*pid}));
    } else {
        remove(file, "pid");
    }
    return json::to_string(file);
}

// A fresh, empty folder below the test's temporary folder, removed with this object.
class TempDir {
  public:
    TempDir() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("vesk-claude-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
                 std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const std::string& name, std::string_view content) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out << content;
    }

  private:
    std::filesystem::path path_;
};

// Runs handlers until `done` holds, or until nothing is left to run.
template <class Done>
void run_until(boost::asio::io_context& io, Done done) {
    io.restart();
    while (!done() && io.run_one_for(std::chrono::seconds(30)) > 0) {
    }
}

// Takes the value that the session list's receiver has not seen yet, if any.
inline std::optional<vesk::proto::SessionList> next_list(
    vesk::runtime::WatchReceiver<vesk::agent::claude::PublishedSessions>& lists) {
    auto received = lists.try_receive();
    if (!received)
        return std::nullopt;
    auto* published = std::get_if<0>(&*received);
    if (published == nullptr)
        return std::nullopt;
    return (*published)->list;
}

}  // namespace hook_fixtures

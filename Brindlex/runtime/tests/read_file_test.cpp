// Files that a program of the user's can replace are read only when they are regular files, and
// never waited on.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <brindlex/runtime/read_file.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// Each case makes an entry called "it", which is then read with a limit of 64 bytes. An empty file
// gives an empty string, so nullopt is left to mean that nothing was read.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheLimitAndWaitsOnNothing) {
    const testing::TemporaryFolder folder;
    const auto at = [&](const char* name) { return folder.path() / name; };
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(at(name), std::ios::binary) << text;
    };
    struct Case {
        const char* what;
        // Run when the case's turn comes, not when the table is built, since the cases share one
        // folder and one name.
        std::function<void()> make;  // makes "it"
        std::optional<std::string> read;
    };
    // At the limit 64 bytes come back whole; one more gives nothing, not the first 64. Links are
    // judged by what they lead to, so the one to /dev/zero is refused like a FIFO.
    const Case cases[] = {
        {"a file", [&] { write("it", "[Desktop Entry]\n"); }, "[Desktop Entry]\n"},
        {"an empty file", [&] { write("it", ""); }, ""},
        {"a file of the limit", [&] { write("it", std::string(64, 'x')); }, std::string(64, 'x')},
        {"a file past the limit", [&] { write("it", std::string(65, 'x')); }, std::nullopt},
        {"a link to a file",
         [&] {
             write("target", "linked");
             fs::create_symlink(at("target"), at("it"));
         },
         "linked"},
        // A FIFO no one writes to: opening it for reading would wait for a writer.
        {"a FIFO", [&] { ::mkfifo(at("it").c_str(), 0600); }, std::nullopt},
        {"a link to a FIFO",
         [&] {
             ::mkfifo(at("fifo").c_str(), 0600);
             fs::create_symlink(at("fifo"), at("it"));
         },
         std::nullopt},
        {"a folder", [&] { fs::create_directory(at("it")); }, std::nullopt},
        {"a device", [&] { fs::create_symlink("/dev/zero", at("it")); }, std::nullopt},
        {"a socket", [&] { ::close(testing::unansweredSocket(at("it"), true)); }, std::nullopt},
        {"nothing", [] {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clears link targets as well as "it", because creating a link or FIFO fails where the
        // name exists. remove_all takes away a link itself, not what it points to.
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            fs::remove_all(entry.path());
        }
        c.make();
        // If the read waited for a writer, the test would hang here.
        EXPECT_EQ(readRegularFile(at("it"), 64), c.read) << c.what;
    }
}

}  // namespace
}  // namespace brindlex

// The artwork's downloader loaded from the bundle at its first download. The test program runs
// from a bundle of its own (TestBundle/Contents/MacOS), with the downloader's library in
// TestBundle/Contents/Frameworks as in the app's.

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

#include <brindlex/testing/helpers.hpp>

#include "artwork_module.hpp"
#include "bundle_library.hpp"

namespace brindlex {
namespace {

bool mapped(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.ends_with("/" + fileName)) {
            return true;
        }
    }
    return false;
}

TEST(ArtworkOnFirstUse, LoadsTheDownloaderOnlyAtTheFirstDownloadAndUsesItThen) {
    ArtworkOnFirstUse artwork;
    EXPECT_FALSE(mapped(artworkDownloaderLibrary));

    // Asked from another thread, the downloader's own rule answers: only https addresses.
    std::optional<std::optional<std::vector<std::uint8_t>>> answer;
    std::atomic<bool> onMain = false;
    std::thread([&] {
        artwork.download("http://127.0.0.1:9/cover.jpg", [&](auto bytes) {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            answer = std::move(bytes);
        });
    }).join();
    ASSERT_TRUE(testing::waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(mapped(artworkDownloaderLibrary));
}

TEST(BundleFunction, SaysWhyALibraryOrItsFunctionIsMissing) {
    const auto noLibrary = bundleFunction("libbrindlex-nothing.so", "anything");
    ASSERT_FALSE(noLibrary);
    EXPECT_NE(noLibrary.error().find("libbrindlex-nothing.so"), std::string::npos);

    const auto noFunction = bundleFunction(artworkDownloaderLibrary, "brindlex_nothing");
    ASSERT_FALSE(noFunction);
    EXPECT_NE(noFunction.error().find("has no brindlex_nothing"), std::string::npos);
}

}  // namespace
}  // namespace brindlex

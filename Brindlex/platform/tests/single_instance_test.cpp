// One app per user: a later start asks the first to show itself and steps aside; what a crashed
// run left behind does not stand in the way.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <brindlex/platform/bundle.hpp>
#include <brindlex/platform/single_instance.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

TEST(SingleInstance, ALaterStartAsksTheFirstToShowItselfAndStepsAside) {
    const testing::TemporaryFolder folder;
    const auto first = SingleInstance::claim(folder.path());
    ASSERT_NE(first, nullptr);
    int activations = 0;
    first->onActivation([&] { ++activations; });

    EXPECT_EQ(SingleInstance::claim(folder.path()), nullptr);
    EXPECT_EQ(SingleInstance::claim(folder.path()), nullptr);
    QTRY_COMPARE(activations, 2);
}

TEST(SingleInstance, TheClaimEndsWithItsOwner) {
    const testing::TemporaryFolder folder;
    auto first = SingleInstance::claim(folder.path());
    ASSERT_NE(first, nullptr);
    first.reset();
    EXPECT_NE(SingleInstance::claim(folder.path()), nullptr);
}

TEST(SingleInstance, ASocketLeftByACrashedRunIsReplaced) {
    const testing::TemporaryFolder folder;
    // What a crash leaves: the socket file, bound once, with nobody listening.
    const std::string path = (folder.path() / (std::string(bundleIdentifier) + ".socket")).string();
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);

    const auto instance = SingleInstance::claim(folder.path());
    ASSERT_NE(instance, nullptr);
    int activations = 0;
    instance->onActivation([&] { ++activations; });
    EXPECT_EQ(SingleInstance::claim(folder.path()), nullptr);
    QTRY_COMPARE(activations, 1);
}

}  // namespace
}  // namespace brindlex

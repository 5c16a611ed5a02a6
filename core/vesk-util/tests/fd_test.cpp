/*
 * Checks Fd's ownership rules on real descriptors of /dev/null, asking the kernel through is_open
 * whether each number is still in use.
 */
#include <vesk/util/fd.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vesk::util {
namespace {

// F_GETFD changes nothing and fails for a number that is not open.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesOnceWhoeverOwnsItLast) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        Fd first(raw);
        Fd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        Fd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Fd released(raw);
    EXPECT_EQ(released.release(), raw);
    EXPECT_TRUE(is_open(raw));
    // Only possible because release gave up ownership; otherwise both objects would close the
    // number.
    Fd closed(raw);
    EXPECT_EQ(closed.close(), 0);
    EXPECT_FALSE(is_open(raw));
    EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace vesk::util

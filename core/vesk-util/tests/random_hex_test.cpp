/*
 * Checks the length, alphabet and variation of random_hex with two 16-byte draws.
 */
#include <vesk/util/random_hex.hpp>

#include <gtest/gtest.h>

namespace vesk::util {
namespace {

TEST(RandomHex, DrawsLowerCaseHexOfTwiceTheBytes) {
    const auto first = random_hex<16>();
    const auto second = random_hex<16>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two equal 128-bit draws are too unlikely to fail this by chance.
    EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vesk::util

/*
 * Checks a store of settings by key, once for how it reads values and once for how it keeps them.
 * A fake store is given raw JSON and shows what each typed getter makes of it; in that table a
 * value that does not fit gives false, 0 or nothing instead of an error. The store backed by a
 * file is mostly checked through a second instance on the same path, which sees only what reached
 * the file. Each of those tests has a temporary folder of its own.
 */
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/settings_defaults.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

TEST(UserDefaults, TypedGettersReadLikeNSUserDefaults) {
    struct Case {
        // Empty means the key is not set at all, which reads the same as a stored JSON null.
        std::optional<json> stored;
        bool boolean;
        std::int64_t integer;
        std::optional<std::string> string;
        std::optional<Strings> stringArray;
    };
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    // Integers are cut towards zero and held to the range: -2.9 gives -2, 18446744073709551615
    // gives the int64 maximum. Text is read as far as it is a number, so ` +0012abc` gives 12 and
    // `YES` gives 0 though it is true as a boolean. Numbers also read as strings, booleans do not,
    // and one element that is no string spoils a whole string array.
    const Case cases[] = {
        {std::nullopt, false, 0, std::nullopt, std::nullopt},
        {true, true, 1, std::nullopt, std::nullopt},
        {false, false, 0, std::nullopt, std::nullopt},
        {0, false, 0, "0", std::nullopt},
        {8421, true, 8421, "8421", std::nullopt},
        {-2.9, true, -2, "-2.9", std::nullopt},
        {0.0, false, 0, "0.0", std::nullopt},
        {18446744073709551615u, true, max, "18446744073709551615", std::nullopt},
        {1e300, true, max, "1e+300", std::nullopt},
        {-1e300, true, min, "-1e+300", std::nullopt},
        {"YES", true, 0, "YES", std::nullopt},
        {"true", true, 0, "true", std::nullopt},
        {" +0012abc", true, 12, " +0012abc", std::nullopt},
        {"-99999999999999999999", true, min, "-99999999999999999999", std::nullopt},
        {"no", false, 0, "no", std::nullopt},
        {"", false, 0, "", std::nullopt},
        {json::array({"com.apple.Safari"}), false, 0, std::nullopt, Strings{"com.apple.Safari"}},
        {json::array(), false, 0, std::nullopt, Strings{}},
        {json::array({"a", 1}), false, 0, std::nullopt, std::nullopt},
        {json::object({{"uid", 0.5}}), false, 0, std::nullopt, std::nullopt},
        {nullptr, false, 0, std::nullopt, std::nullopt},
    };
    FakeUserDefaults defaults;
    for (const auto& c : cases) {
        const std::string shown = c.stored ? c.stored->dump() : "unset";
        if (c.stored) {
            // The rows share one key, so the value of the row before has to be replaced or
            // removed.
            defaults.set("key", *c.stored);
        } else {
            defaults.remove("key");
        }
        EXPECT_EQ(defaults.boolean("key"), c.boolean) << shown;
        EXPECT_EQ(defaults.integer("key"), c.integer) << shown;
        EXPECT_EQ(defaults.string("key"), c.string) << shown;
        EXPECT_EQ(defaults.stringArray("key"), c.stringArray) << shown;
    }
}

class SettingsDefaultsTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder folder_;
    // The inner folder does not exist at first, so a write has to create it. Declared after
    // `folder_`, from which it is built.
    const std::filesystem::path file_ = folder_.path() / "Brindlex" / "Brindlex.conf";
};

TEST_F(SettingsDefaultsTest, KeepsEveryTypeAcrossInstances) {
    const json values[] = {
        true,
        false,
        0,
        65535,
        -1,
        0.25,
        "text with = and ; and \"quotes\"",
        "",
        json::array({"com.example.One"}),  // INI alone reads this back as a string
        json::array({"a", "b", "c"}),
        json::object({{"BuiltInMic", 0.75}, {"USB", 1}}),
        nullptr};
    {
        // Gone at the end of this block, before the reader opens the file.
        SettingsDefaults writer(file_);
        int i = 0;
        for (const auto& value : values) {
            writer.set("key" + std::to_string(i++), value);
        }
    }
    SettingsDefaults reader(file_);
    int i = 0;
    for (const auto& value : values) {
        // The stored null must come back as a JSON null, not as the empty result a missing key
        // gives.
        EXPECT_EQ(reader.object("key" + std::to_string(i++)), value) << value.dump();
    }
    EXPECT_EQ(reader.stringArray("key8"), Strings{"com.example.One"});
    EXPECT_EQ(reader.object("missing"), std::nullopt);
}

TEST_F(SettingsDefaultsTest, RemoveForgetsTheValue) {
    SettingsDefaults defaults(file_);
    defaults.set("phonePromptsEnabled", true);
    defaults.remove("phonePromptsEnabled");
    // A new instance knows only the file, so the removal must have reached it while `defaults`
    // still lives.
    EXPECT_EQ(SettingsDefaults(file_).object("phonePromptsEnabled"), std::nullopt);
    EXPECT_FALSE(defaults.boolean("phonePromptsEnabled"));
}

TEST_F(SettingsDefaultsTest, ReadsValuesWrittenByHand) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_) << "[General]\nagentPort=8421\nremoteInputEnabled=true\n"
                            "name=plain words\nlist=a, b\n";
    SettingsDefaults defaults(file_);
    EXPECT_EQ(defaults.integer("agentPort"), 8421);
    EXPECT_TRUE(defaults.boolean("remoteInputEnabled"));
    EXPECT_EQ(defaults.string("name"), "plain words");
    // The bare comma list gives no value at all, not the text `a, b`.
    EXPECT_EQ(defaults.object("list"), std::nullopt);
}

// A FIFO that a program of the user's put at the file's path, or at its lock's, is never opened:
// the defaults hold, and writes go nowhere, rather than the app waiting for a writer.
TEST_F(SettingsDefaultsTest, AFifoAtTheFileOrItsLockHoldsNothing) {
    std::filesystem::create_directories(file_.parent_path());
    const std::filesystem::path lock = file_.string() + ".lock";
    // Made before the FIFO is, so the check cannot be left to the constructor: it has to hold at
    // each later access.
    SettingsDefaults defaults(file_);
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    EXPECT_TRUE(testing::endsWithoutWaitingOn({file_}, [&] {
        defaults.set("agentPort", 8421);
        EXPECT_EQ(defaults.object("agentPort"), std::nullopt);
        defaults.remove("agentPort");
    }));

    std::filesystem::remove(file_);
    defaults.set("agentPort", 8421);
    // Succeeds only if nothing is at the lock's path, so the `set` above must not have left its
    // lock file behind.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_TRUE(testing::endsWithoutWaitingOn({lock}, [&] {
        defaults.set("agentPort", 1);
        defaults.remove("agentPort");
        // Neither the write of 1 nor the removal took place, and reading still works with the lock
        // blocked.
        EXPECT_EQ(defaults.integer("agentPort"), 8421);
    }));
}

TEST_F(SettingsDefaultsTest, IsSafeFromSeveralThreads) {
    SettingsDefaults defaults(file_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                defaults.set("thread" + std::to_string(t), i);
                EXPECT_EQ(defaults.integer("thread" + std::to_string(t)), i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        // Each thread's last write was 19. A thread that wrote the file back from an outdated copy
        // would have lost another's key.
        EXPECT_EQ(SettingsDefaults(file_).integer("thread" + std::to_string(t)), 19);
    }
}

}  // namespace
}  // namespace brindlex

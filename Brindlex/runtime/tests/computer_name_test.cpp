/*
 * Tests computerName() through a table: each case writes a machine information file or leaves it
 * out, passes a host name, and compares the name that comes back. The cases cover quoting,
 * escapes, blanks, repeated and commented keys, and the values that make it fall back to the host
 * name.
 */
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <brindlex/runtime/computer_name.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

// What the phones are told this computer is called, from the machine information file as
// hostnamectl and the desktops' settings write it, and the host name.
TEST(ComputerName, IsThePrettyHostNameElseTheHostName) {
    struct Case {
        const char* name;
        std::optional<std::string> machineInfo;  // none: no file
        std::string hostName;
        std::string expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, "studio", "studio"},
        {"quoted, as written", "PRETTY_HOSTNAME=\"Ada's Laptop\"\nCHASSIS=laptop\n", "studio",
         "Ada's Laptop"},
        {"bare word", "CHASSIS=desktop\nPRETTY_HOSTNAME=Workshop", "studio", "Workshop"},
        {"single quotes", "PRETTY_HOSTNAME='The \"Big\" One'\n", "studio", "The \"Big\" One"},
        {"escapes", "PRETTY_HOSTNAME=\"A \\\"B\\\" \\\\ \\$5 \\n\"\n", "studio",
         "A \"B\" \\ $5 \\n"},
        {"blanks around", "  PRETTY_HOSTNAME =  Lab\\ PC  \n", "studio", "Lab PC"},
        {"the last one", "PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "studio", "New"},
        {"not UTF-8", "PRETTY_HOSTNAME=\"Caf\xE9\"\n", "studio", "studio"},
        {"commented out", "#PRETTY_HOSTNAME=Old\n; PRETTY_HOSTNAME=Older\n", "studio", "studio"},
        {"another key only", "PRETTY_HOSTNAME_X=Other\nCHASSIS=vm\n", "studio", "studio"},
        {"empty", "PRETTY_HOSTNAME=\n", "studio", "studio"},
        {"blanks only", "PRETTY_HOSTNAME=\"   \"\n", " studio\n", "studio"},
        {"nothing at all", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a file written by an earlier one cannot turn up in a
        // case that wants none.
        testing::TemporaryFolder folder;
        const auto file = folder.path() / "machine-info";
        if (c.machineInfo) {
            std::ofstream(file) << *c.machineInfo;
        }
        EXPECT_EQ(computerName(file, c.hostName), c.expected);
    }
}

}  // namespace
}  // namespace brindlex

/*
 * Checks that a callback's C++ types can be compared with the stored description of its signature.
 * Descriptions are looked up by pointer to a member of a callback table, and the template
 * arguments name the result first, then the arguments in order. Accepted and rejected combinations
 * sit in one table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk_ffi/typed_signature.hpp>

namespace vesk_ffi::api {
namespace {

TEST(TypedSignature, HoldsCallbackTypesAgainstTheirDescription) {
    struct Case {
        const char* name;
        bool matches;
        bool expected;
    };
    const auto& tile_shot = CALLBACK_SIGNATURE<&ExtrasHandlerVTable::tile_shot>;
    const auto& sessions = CALLBACK_SIGNATURE<&ClientListenerVTable::sessions>;
    const auto& send_prompt = CALLBACK_SIGNATURE<&ExtrasHandlerVTable::send_prompt>;
    const auto& mirror = CALLBACK_SIGNATURE<&ClientListenerVTable::mirror>;
    // The first row shows that std::string and std::string_view both count as text. Each rejected
    // row departs from its description in one way: a wrong argument type, a missing argument, a
    // single record for a list, a different result, or a wider integer.
    const Case cases[] = {
        {"texts and bytes", is_signature<void, std::string, std::string_view, Bytes>(tile_shot),
         true},
        {"a text for bytes", is_signature<void, std::string, std::string, std::string>(tile_shot),
         false},
        {"an argument short", is_signature<void, std::string, std::string>(tile_shot), false},
        {"a sequence of records", is_signature<void, std::vector<SessionRecord>>(sessions), true},
        {"a sequence of other records", is_signature<void, std::vector<ApprovalRecord>>(sessions),
         false},
        {"a single record for a sequence", is_signature<void, SessionRecord>(sessions), false},
        {"an optional result",
         is_signature<std::optional<std::string>, std::string, std::string>(send_prompt), true},
        {"no result for a result", is_signature<void, std::string, std::string>(send_prompt),
         false},
        {"a text result for an optional",
         is_signature<std::string, std::string, std::string>(send_prompt), false},
        {"a Bool and a u32", is_signature<void, bool, std::uint32_t>(mirror), true},
        {"a u64 for a u32", is_signature<void, bool, std::uint64_t>(mirror), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.matches, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk_ffi::api

/*
 * Holds the core's exported interface to its description in three ways: the contract number, the
 * set of exported functions, and a 16-bit checksum per entry. Checksums returned by the core are
 * gathered through the macro lists and compared by position with those computed from api::ENTRIES,
 * so both must keep the same order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/interface.hpp>

#include "exported_functions.hpp"

namespace vesk_ffi::test {
namespace {

TEST(Versioning, ContractVersionIsThirty) {
    EXPECT_EQ(vesk_ffi_contract_version(), 30u);
    EXPECT_EQ(vesk_ffi_contract_version(), api::CONTRACT_VERSION);
}

// Every binding built to the interface's description relies on exactly these functions: one more
// is as much a change of the contract as one fewer.
TEST(Versioning, TheLibraryExportsExactlyTheInterfacesFunctions) {
    const ExportDifference difference = loaded_core_against_the_list();
    SCOPED_TRACE(difference.library);
    EXPECT_THAT(difference.missing, ::testing::IsEmpty());
    EXPECT_THAT(difference.unlisted, ::testing::IsEmpty());
    // The literal catches an entry dropped from both lists at once, which the equality below would
    // let through.
    EXPECT_EQ(CHECKSUMMED_ENTRIES.size(), 58u);
    EXPECT_EQ(api::ENTRIES.size(), CHECKSUMMED_ENTRIES.size());
}

// The core's checksum functions, called in the order in which the app checks them.
std::vector<std::uint16_t> core_checksums() {
    std::vector<std::uint16_t> out;
#define VESK_FFI_CALL_FUNC(name, sig) out.push_back(vesk_ffi_checksum_func_##name());
// The signature is ignored; object veskagent with name start calls
// vesk_ffi_checksum_method_veskagent_start. Callback methods go through this macro too, so they
// share the prefix.
#define VESK_FFI_CALL_METHOD(object, name, sig) \
    out.push_back(vesk_ffi_checksum_method_##object##_##name());
#define VESK_FFI_CALL_CONSTRUCTOR(object, sig) \
    out.push_back(vesk_ffi_checksum_constructor_##object##_new());
    // The order of these four lists sets each checksum's index, and api::ENTRIES must follow it.
    VESK_FFI_FUNCS(VESK_FFI_CALL_FUNC)
    VESK_FFI_METHODS(VESK_FFI_CALL_METHOD)
    VESK_FFI_CONSTRUCTORS(VESK_FFI_CALL_CONSTRUCTOR)
    VESK_FFI_CALLBACK_METHODS(VESK_FFI_CALL_METHOD)
#undef VESK_FFI_CALL_FUNC
#undef VESK_FFI_CALL_METHOD
#undef VESK_FFI_CALL_CONSTRUCTOR
    return out;
}

TEST(Versioning, EveryChecksumIsTheOneTheAppComputes) {
    const auto core = core_checksums();
    // Both sizes are asserted, not just expected, because the loop indexes api::ENTRIES up to
    // core.size().
    ASSERT_EQ(core.size(), 58u);
    ASSERT_EQ(api::ENTRIES.size(), 58u);
    for (std::size_t i = 0; i < core.size(); ++i) {
        SCOPED_TRACE(std::string(api::ENTRIES[i].object) + "." + std::string(api::ENTRIES[i].name));
        EXPECT_EQ(core[i], api::ENTRIES[i].checksum());
    }
    // Not required, but a collision would let a changed entry pass as its neighbour.
    EXPECT_EQ(std::set<std::uint16_t>(core.begin(), core.end()).size(), core.size());
}

TEST(Versioning, AnyChangeOfAnEntryChangesItsChecksum) {
    using api::Kind;
    constexpr auto start =
        api::checksum(Kind::method, "veskagent", "start", "(port: u16) -> u16 throws VeskError");
    // Each variant alters one part of the entry: parameter type, throws clause, name, then kind. A
    // collision stops the build.
    static_assert(start != api::checksum(Kind::method, "veskagent", "start",
                                         "(port: u32) -> u16 throws VeskError"));
    static_assert(start != api::checksum(Kind::method, "veskagent", "start", "(port: u16) -> u16"));
    static_assert(start != api::checksum(Kind::method, "veskagent", "stop",
                                         "(port: u16) -> u16 throws VeskError"));
    static_assert(start != api::checksum(Kind::callback, "veskagent", "start",
                                         "(port: u16) -> u16 throws VeskError"));
    // Ties the sample to the real core, so changing start's signature means changing the text
    // above.
    EXPECT_EQ(vesk_ffi_checksum_method_veskagent_start(), start);
}

}  // namespace
}  // namespace vesk_ffi::test

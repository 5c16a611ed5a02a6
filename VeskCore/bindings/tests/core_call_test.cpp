// The call machinery: how a returned status becomes a value, a thrown error or the end of the
// process, and the start-up check, through a stand-in core where the real one cannot misbehave.

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <vesk_ffi/codec.hpp>
#include <veskcore/client_connection.hpp>
#include <veskcore/vesk_agent.hpp>
#include <veskcore/vesk_client.hpp>

#include "callback_tables.hpp"
#include "core_call.hpp"
#include "exported_functions.hpp"
#include "ffi_converter.hpp"
#include "startup_check.hpp"
#include "tests/hex.hpp"

namespace veskcore {

// Feeds hand-made statuses to the call wrappers and hand-made cores to the start-up check, and
// compares what comes back. Ordinary failures are caught and compared as values, while paths that
// end the process run as death tests in a child process. The start-up tests share the static
// fields of StandInCore: a test sets the answers there, hands STAND_IN_CORE to the check and then
// reads which calls were recorded, so the fields need a reset between runs in one process. Two
// further tests put the linked core through the same check. The PrintTo overloads make errors
// readable when a comparison fails.
void PrintTo(const VeskError& error, std::ostream* out) {
    *out << error.description();
}
// Stands in veskcore and not in the unnamed namespace below, because GoogleTest finds PrintTo by
// argument-dependent lookup, which does not follow an unnamed namespace's implicit
// using-directive.
void PrintTo(const InternalError& error, std::ostream* out) {
    *out << error.plainDescription();
}

namespace {

using test::hex;

// Copies the bytes out while the writer still lives, so that the result owns its storage and can
// sit in a table of cases.
Bytes encodedError(const vesk_ffi::VeskError& error) {
    const auto writer = vesk_ffi::encode(error);
    return Bytes(writer.view().begin(), writer.view().end());
}

using Outcome = std::variant<std::monostate, VeskError, InternalError>;

// One row of the table: the code, error bytes and lifter go into checkCallStatus, and `expected`
// is what must come out.
struct StatusCase {
    std::string name;
    // Signed, so a status byte of 255 arrives here as -1; the last row expects it to count as an
    // unknown code.
    std::int8_t code;
    std::optional<Bytes> error;  // none: the zero buffer
    // Null for a call that declares no error; status 1 then has nothing to turn its bytes into a
    // VeskError and becomes an InternalError.
    ErrorLifter lifter;
    Outcome expected;
};

// Covers success, declared errors, faults and unknown codes. A fault's bytes are read as UTF-8
// text: 62 FF keeps its "b", and the FF, which cannot occur in UTF-8, comes back as the
// replacement character EF BF BD. With an empty buffer the text falls back to "core panic".
TEST(CheckCallStatus, TurnsEachStatusIntoItsOutcome) {
    const std::vector<StatusCase> cases = {
        {"success", 0, std::nullopt, &liftVeskError, std::monostate{}},
        {"declared error", 1, encodedError(vesk_ffi::VeskError::invalid("HOME is not set")),
         &liftVeskError, VeskError::invalid("HOME is not set")},
        {"declared network error", 1, encodedError(vesk_ffi::VeskError::network("in use")),
         &liftVeskError, VeskError::network("in use")},
        {"declared error that does not read", 1, hex("00000003 00000000"), &liftVeskError,
         InternalError::unexpectedEnumCase()},
        {"error to a call that declares none", 1, encodedError(vesk_ffi::VeskError::invalid("x")),
         nullptr, InternalError::unexpectedCallError()},
        {"fault without text", 2, Bytes{}, nullptr, InternalError::corePanic("core panic")},
        {"fault with text", 2, hex("626F6F6D"), nullptr, InternalError::corePanic("boom")},
        {"fault with ill-formed text", 2, hex("62 FF"), nullptr,
         InternalError::corePanic("b\xEF\xBF\xBD")},
        {"unknown status", 7, std::nullopt, nullptr, InternalError::unexpectedCallStatusCode()},
        {"status read as an unsigned byte", -1, std::nullopt, nullptr,
         InternalError::unexpectedCallStatusCode()},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without bytes gets a buffer with a null pointer, whereas an empty Bytes goes
        // through foreignBufferFromBytes, so the two forms of "no text" stay separate inputs.
        const CallStatus status{
            c.code, c.error ? foreignBufferFromBytes(*c.error) : ForeignBuffer{0, 0, nullptr}};
        // Starts as monostate, the first alternative, and keeps that value when checkCallStatus
        // returns without throwing, which is what the success row expects.
        Outcome outcome;
        try {
            checkCallStatus(status, c.lifter);
        } catch (const VeskError& e) {
            outcome = e;
        } catch (const InternalError& e) {
            outcome = e;
        }
        // Variant equality compares the alternative first, so a VeskError in place of an
        // InternalError fails even if their texts agree.
        EXPECT_EQ(outcome, c.expected);
    }
    // The messages are pinned here because the table compares error objects and does not show
    // their wording, which the fatal path prints.
    EXPECT_EQ(InternalError::unexpectedCallStatusCode().message(), "Unexpected CallStatus code");
    EXPECT_EQ(InternalError::unexpectedCallError().message(),
              "CALL_ERROR but no errorClass specified");
}

// The first lambda leaves its status untouched, so callCore must hand it one that already means
// success. The second returns 7 together with status 1: the error wins and the 7 is dropped.
TEST(CallCore, ReturnsTheResultOrThrowsWhatTheStatusSays) {
    EXPECT_EQ(callCore([](CallStatus*) { return 42; }), 42);
    EXPECT_THROW(callCoreWithError([](CallStatus* status) {
                     status->code = 1;
                     status->error_buf = FfiConverter::lower(vesk_ffi::VeskError::invalid("no"));
                     return 7;
                 }),
                 VeskError);
}

TEST(CallCoreDeathTest, CancellationEndsTheProcess) {
    // The threadsafe style starts the test binary afresh for the child instead of carrying on from
    // a fork, which matters once other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(callCore([](CallStatus* status) { status->code = 3; }),
                 "Fatal error: Cancellation not supported yet");
}

// Without a declared error, callCore throws an InternalError for status 1. fatalOnError catches
// that and ends the process with the error's message after "Fatal error: ".
TEST(CallCoreDeathTest, AnErrorToABindingThatDeclaresNoneEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fatalOnError([] {
                     callCore([](CallStatus* status) {
                         status->code = 1;
                         status->error_buf =
                             FfiConverter::lower(vesk_ffi::VeskError::invalid("unexpected"));
                     });
                 }),
                 "Fatal error: CALL_ERROR but no errorClass specified");
}

// The scoped objects are made and destroyed in the test process itself, so a fatal destructor
// would take the test down. The method calls must die before a core call is made, with a message
// that names the class.
TEST(ObjectDeathTest, AnObjectWithoutHandleNeverReachesTheCore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Destroying them frees nothing: the core would fault on handle 0.
    { VeskAgent agent(VeskAgent::NoHandle{}); }
    { VeskClient client(VeskClient::NoHandle{}); }
    { ClientConnection connection(ClientConnection::NoHandle{}); }
    EXPECT_DEATH(VeskAgent(VeskAgent::NoHandle{}).stop(),
                 "VeskAgent made with NoHandle has no core object to call");
    EXPECT_DEATH(ClientConnection(ClientConnection::NoHandle{}).cancel(),
                 "ClientConnection made with NoHandle has no core object to call");
}

// --- The start-up check ---

// A core whose answers a test sets, and which records what the check asked of it.
struct StandInCore {
    static inline std::uint32_t version = vesk_ffi::api::CONTRACT_VERSION;
    // Index of the checksum function that answers wrongly; empty means that they answer correctly.
    static inline std::optional<std::size_t> wrongChecksum;
    // Indexes in the order of the calls, so both the order and the stopping point can be checked.
    static inline std::vector<std::size_t> checksumsCalled;
    // Table addresses are kept as void pointers so that four unrelated table types fit one list,
    // in order of registration.
    static inline std::vector<std::pair<std::string, const void*>> registered;

    // The fields are static because plain checksum function pointers cannot carry an object. They
    // outlive a case, so without this the calls of one case would be counted in the next.
    static void reset() {
        version = vesk_ffi::api::CONTRACT_VERSION;
        wrongChecksum.reset();
        checksumsCalled.clear();
        registered.clear();
    }
};

// A checksum function takes no argument and cannot be told its index, so a separate function is
// instantiated for each one.
template <std::size_t I>
std::uint16_t standInChecksum() {
    // Recorded before the answer is known, so the mismatching call counts too: a wrong answer at
    // index 32 leaves 33 entries.
    StandInCore::checksumsCalled.push_back(I);
    const std::uint16_t right = EXPECTED_CHECKSUMS[I];
    // Flipping the lowest bit gives a value that is sure to differ, 6 becoming 7 and 7 becoming 6.
    // An empty optional compares unequal to I, so the right value is then returned.
    return StandInCore::wrongChecksum == I ? static_cast<std::uint16_t>(right ^ 1) : right;
}

// Expands the indexes 0 to CHECKSUM_COUNT - 1 into an array of function pointers whose position
// equals the index they record.
template <std::size_t... I>
constexpr std::array<std::uint16_t (*)(), CHECKSUM_COUNT> standInChecksums(
    std::index_sequence<I...>) {
    return {&standInChecksum<I>...};
}

const CoreContract STAND_IN_CORE{
    [] { return StandInCore::version; },
    standInChecksums(std::make_index_sequence<CHECKSUM_COUNT>()),
    [](const AgentListenerVTable* t) { StandInCore::registered.emplace_back("AgentListener", t); },
    [](const ClientListenerVTable* t) {
        StandInCore::registered.emplace_back("ClientListener", t);
    },
    [](const ExtrasHandlerVTable* t) { StandInCore::registered.emplace_back("ExtrasHandler", t); },
    [](const MediaControllerVTable* t) {
        StandInCore::registered.emplace_back("MediaController", t);
    },
};

struct CheckCase {
    std::string name;
    std::uint32_t version;
    std::optional<std::size_t> wrongChecksum;
    StartupCheckResult expected;
    // How many checksum functions must have run: 0 after a version mismatch, k + 1 when index k is
    // wrong, 58 on a full match.
    std::size_t checksumsCalled;
};

TEST(StartupCheck, StopsAtTheFirstMismatchAndRegistersOnlyAfterAFullMatch) {
    const std::vector<CheckCase> cases = {
        {"matching core", 30, std::nullopt, StartupCheckResult::ok, 58},
        {"contract 29", 29, std::nullopt, StartupCheckResult::contractVersionMismatch, 0},
        {"contract 31", 31, std::nullopt, StartupCheckResult::contractVersionMismatch, 0},
        {"bonjour_service_type", 30, 0, StartupCheckResult::apiChecksumMismatch, 1},
        {"VeskAgent's constructor", 30, 32, StartupCheckResult::apiChecksumMismatch, 33},
        {"MediaController.perform", 30, 57, StartupCheckResult::apiChecksumMismatch, 58},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandInCore::reset();
        // Comes after reset(), which would put the matching version back.
        StandInCore::version = c.version;
        StandInCore::wrongChecksum = c.wrongChecksum;
        EXPECT_EQ(runStartupCheck(STAND_IN_CORE), c.expected);
        // An ASSERT, because the loop below would read past the end of a shorter vector.
        ASSERT_EQ(StandInCore::checksumsCalled.size(), c.checksumsCalled);
        for (std::size_t i = 0; i < c.checksumsCalled; ++i) {
            EXPECT_EQ(StandInCore::checksumsCalled[i], i);
        }
        if (c.expected != StartupCheckResult::ok) {
            EXPECT_TRUE(StandInCore::registered.empty());
        }
    }
    // The entry that 32 stands for, as the order of checking has it.
    EXPECT_EQ(vesk_ffi::api::ENTRIES[32].object, "veskagent");
    EXPECT_EQ(vesk_ffi::api::ENTRIES[32].name, "new");

    // Starts clean again, since the last case left its calls behind, and then compares both the
    // registration order and the exact table addresses.
    StandInCore::reset();
    ASSERT_EQ(runStartupCheck(STAND_IN_CORE), StartupCheckResult::ok);
    const std::vector<std::pair<std::string, const void*>> tables = {
        {"AgentListener", &agentListenerVTable()},
        {"ClientListener", &clientListenerVTable()},
        {"ExtrasHandler", &extrasHandlerVTable()},
        {"MediaController", &mediaControllerVTable()},
    };
    EXPECT_EQ(StandInCore::registered, tables);
}

TEST(StartupCheck, TheLinkedCoreMatchesTheBindings) {
    EXPECT_EQ(runStartupCheck(linkedCore()), StartupCheckResult::ok);
}

// The bindings refuse every contract but 30 and call the interface's 58 checksum functions, each
// by its own name, in the order of checking; the core they run on exports those and nothing else.
TEST(StartupCheck, ChecksContractThirtyAndTheInterfacesEntriesByName) {
    EXPECT_EQ(vesk_ffi::api::CONTRACT_VERSION, 30u);
    EXPECT_EQ(linkedCore().contractVersion(), 30u);
    const std::vector<std::string>& entries = vesk_ffi::test::CHECKSUMMED_ENTRIES;
    // Must stop the test on a difference, as the loop indexes both lists with the same i.
    ASSERT_EQ(CHECKSUM_COUNT, entries.size());
    for (std::size_t i = 0; i < CHECKSUM_COUNT; ++i) {
        Dl_info called{};
        // dladdr maps a function's address back to the symbol that contains it and returns 0 on
        // failure. Comparing names catches two swapped entries that a count would miss.
        ASSERT_NE(::dladdr(reinterpret_cast<void*>(linkedCore().checksums[i]), &called), 0);
        ASSERT_NE(called.dli_sname, nullptr) << i;
        EXPECT_EQ(called.dli_sname, "vesk_ffi_checksum_" + entries[i]) << i;
    }

    const vesk_ffi::test::ExportDifference difference =
        vesk_ffi::test::loaded_core_against_the_list();
    SCOPED_TRACE(difference.library);
    EXPECT_THAT(difference.missing, ::testing::IsEmpty());
    EXPECT_THAT(difference.unlisted, ::testing::IsEmpty());
}

TEST(StartupCheckDeathTest, AnotherContractVersionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child alone, so the changed version and the chosen core do not leak
    // into other tests. The core has to be chosen before ensureInitialized runs the check.
    EXPECT_DEATH(
        {
            StandInCore::version = 29;
            useCoreForStartupCheck(STAND_IN_CORE);
            ensureInitialized();
        },
        "Fatal error: Core contract version mismatch: try cleaning and rebuilding your project");
}

TEST(StartupCheckDeathTest, OneOtherChecksumEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            StandInCore::wrongChecksum = 0;
            useCoreForStartupCheck(STAND_IN_CORE);
            ensureInitialized();
        },
        "Fatal error: Core API checksum mismatch: try cleaning and rebuilding your project");
}

// No explicit ensureInitialized here: lowering a string must trigger the check by itself, before a
// buffer is made.
TEST(StartupCheckDeathTest, AFirstCallThatOnlyMakesABufferRunsTheCheckToo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            StandInCore::version = 29;
            useCoreForStartupCheck(STAND_IN_CORE);
            FfiConverter::lowerString("first");
        },
        "Core contract version mismatch");
}

}  // namespace
}  // namespace veskcore

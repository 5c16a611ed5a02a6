/*
 * Checks who owns what across the C interface: references to agents, clients and connections, and
 * the callback handles given to them. The app's side records each callback it receives, so a test
 * can see from the recorded "free" calls when the core let go of a handle. A constructor returns
 * one reference, a clone adds one, and a free or a method call takes one away, even when the
 * method fails on its arguments. Failing calls are made through tables of cases that pair a
 * malformed argument with the fault text it must produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/records.hpp>

#include "app.hpp"

namespace vesk_ffi::test {
namespace {

IdentityRecord fresh_identity() {
    CallStatus status{};
    const ForeignBuffer buf = vesk_ffi_fn_func_generate_identity(&status);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(status.code, 0);
    return lifted<IdentityRecord>(buf);
}

// Made once, at first use, and then shared, so that tests can compare a result with the same
// certificate, key and pin that they passed in.
const IdentityRecord& identity() {
    static const IdentityRecord record = fresh_identity();
    return record;
}

// An agent over three fresh callback handles.
class AgentHandles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registered again for each test because one of them switches to another table. Clearing
        // the record keeps the frees of an earlier test out of this one's counts.
        App::get().register_tables();
        App::get().clear();
    }

    std::uint64_t new_agent(const std::vector<PairedDeviceRecord>& paired = {}) {
        return new_agent(lowered(identity()), paired, status_);
    }

    // Stores the three new handles in the members, so all_three() describes the agent made last.
    // The status is a parameter so that a caller may pass one other than the fixture's.
    std::uint64_t new_agent(ForeignBuffer identity_buf,
                            const std::vector<PairedDeviceRecord>& paired, CallStatus& status) {
        listener_ = App::get().new_handle();
        media_ = App::get().new_handle();
        extras_ = App::get().new_handle();
        return vesk_ffi_fn_constructor_veskagent_new(identity_buf, to_core("Mac"), to_core("1.0"),
                                                     lowered(paired), listener_, media_, extras_,
                                                     &status);
    }

    // The callback handles that the core has released, in no particular order.
    static std::vector<std::pair<Interface, std::uint64_t>> freed() {
        std::vector<std::pair<Interface, std::uint64_t>> out;
        // One entry for each recorded free. A handle freed twice appears twice and makes the
        // comparison with all_three() fail, as does one that was not freed.
        for (const Call& call : App::get().calls("free")) {
            out.emplace_back(call.interface, call.handle);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Sorted in the same way as freed(), so that the two can be compared directly.
    std::vector<std::pair<Interface, std::uint64_t>> all_three() const {
        std::vector<std::pair<Interface, std::uint64_t>> out = {
            {Interface::agent_listener, listener_},
            {Interface::media_controller, media_},
            {Interface::extras_handler, extras_}};
        std::sort(out.begin(), out.end());
        return out;
    }

    // The status of the constructor call made by the short form of new_agent; tests check it
    // before they use the agent.
    CallStatus status_{};
    std::uint64_t listener_ = 0;
    std::uint64_t media_ = 0;
    std::uint64_t extras_ = 0;
};

// The value returned is the same handle as the one passed in; what changes is the number of
// references behind it.
std::uint64_t clone(std::uint64_t agent) {
    CallStatus status{};
    return vesk_ffi_fn_clone_veskagent(agent, &status);
}

void release(std::uint64_t agent) {
    CallStatus status{};
    vesk_ffi_fn_free_veskagent(agent, &status);
    EXPECT_EQ(status.code, 0);
}

// Serves as a harmless method call that consumes the reference it is given. ttl(clone(agent))
// leaves the count as it was, while ttl(agent) uses up one of the caller's own.
std::uint64_t ttl(std::uint64_t agent) {
    CallStatus status{};
    const std::uint64_t seconds = vesk_ffi_fn_method_veskagent_pairing_ttl_seconds(agent, &status);
    EXPECT_EQ(status.code, 0);
    return seconds;
}

TEST_F(AgentHandles, OnlyTheFreeOfTheLastReferenceDestroysTheObject) {
    // The count here goes from 1 to 3 with the two clones and back to 1 with the two releases.
    // ttl(clone(agent)) raises it to 2 and returns it to 1, and the last release brings it to 0.
    const std::uint64_t agent = new_agent();
    ASSERT_EQ(status_.code, 0);
    ASSERT_NE(agent, 0u);
    EXPECT_EQ(clone(agent), agent);
    EXPECT_EQ(clone(agent), agent);

    release(agent);
    release(agent);
    EXPECT_TRUE(freed().empty());
    EXPECT_EQ(ttl(clone(agent)), 120u);

    // Destroying the agent drops its three proxies, each of which frees its handle once.
    release(agent);
    EXPECT_EQ(freed(), all_three());
    // The core took over the handles it was given and did not ask the app to clone any of them.
    EXPECT_TRUE(App::get().calls("clone").empty());
}

TEST_F(AgentHandles, AMethodCallConsumesTheReferenceOfItsHandle) {
    // One reference throughout: each pass of the loop adds one with the clone, and the call takes
    // it away again.
    const std::uint64_t agent = new_agent();
    ASSERT_EQ(status_.code, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ttl(clone(agent)), 120u);
    }
    EXPECT_TRUE(freed().empty());
    // The call that is given the last reference destroys the object as it returns.
    EXPECT_EQ(ttl(agent), 120u);
    EXPECT_EQ(freed(), all_three());
}

TEST_F(AgentHandles, ALaterRegistrationServesEveryLaterCallback) {
    const std::uint64_t agent = new_agent();
    ASSERT_EQ(status_.code, 0);
    // Registered while the agent already exists. That all three frees arrive through table 1 shows
    // that the table is looked up when a callback is made and not fixed when the agent is built.
    App::get().register_tables(1);
    release(agent);
    const auto frees = App::get().calls("free");
    ASSERT_EQ(frees.size(), 3u);
    for (const Call& call : frees) {
        EXPECT_EQ(call.table, 1);
    }
}

TEST_F(AgentHandles, PairedDevicesComeBackSortedAndRevokable) {
    // Three records with two different pins, so two devices are expected, ordered by pin.
    const std::uint64_t agent = new_agent({{"bb", "Zoe"}, {"aa", "Adam"}, {"bb", "Mia"}});
    ASSERT_EQ(status_.code, 0);
    CallStatus status{};
    const auto devices = lifted<std::vector<PairedDeviceRecord>>(
        vesk_ffi_fn_method_veskagent_paired_devices(clone(agent), &status));
    // The later record of a repeated pin replaces the earlier one.
    EXPECT_EQ(devices, (std::vector<PairedDeviceRecord>{{"aa", "Adam"}, {"bb", "Mia"}}));

    // Returns 1 only if a device was removed: "cc" was not paired, "aa" is found the first time
    // and is gone the second.
    EXPECT_EQ(vesk_ffi_fn_method_veskagent_revoke(clone(agent), to_core("cc"), &status), 0);
    EXPECT_EQ(vesk_ffi_fn_method_veskagent_revoke(clone(agent), to_core("aa"), &status), 1);
    EXPECT_EQ(vesk_ffi_fn_method_veskagent_revoke(clone(agent), to_core("aa"), &status), 0);
    EXPECT_EQ(status.code, 0);
    release(agent);
}

TEST_F(AgentHandles, AFailedConstructorReleasesEveryArgumentAndCallbackHandle) {
    // A valid identity with one more byte behind it. The record itself can be read, so only the
    // check for bytes left over can reject it, with a count of 1.
    Writer junk = encode(identity());
    junk.u8(0);
    Writer negative;
    negative.i32(-1);
    // Well formed in every field, but with the key of another certificate. It therefore passes the
    // conversion of arguments and is rejected later, as a declared error with status 1 and not a
    // fault.
    IdentityRecord stranger = fresh_identity();
    stranger.key_pkcs8 = identity().key_pkcs8;

    struct Case {
        const char* name;
        // Encoded while the table is built and handed over in a single call, so a row can be run
        // only once.
        ForeignBuffer identity;
        // Raw bytes rather than records, so that a row can hold an encoding that no list of
        // records would produce.
        std::vector<std::uint8_t> paired;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"identity with a byte too many",
         to_core(junk.view()),
         {0, 0, 0, 0},
         2,
         "Failed to convert arg 'identity':\njunk data left in buffer after lifting (count: 1)"},
        {"negative count of paired devices", lowered(identity()),
         Bytes(negative.view().begin(), negative.view().end()), 2,
         "Failed to convert arg 'paired':\nnegative length or count in buffer (-1)"},
        {"a paired name that is not UTF-8",
         lowered(identity()),
         {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 1, 0xff},
         2,
         "Failed to convert arg 'paired':\ninvalid utf-8 sequence of 1 bytes from index 0"},
        {"a key of another certificate",
         lowered(stranger),
         {0, 0, 0, 0},
         1,
         "identity key does not match its certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, freed() would still contain the handles of the case before.
        App::get().clear();
        CallStatus status{};
        listener_ = App::get().new_handle();
        media_ = App::get().new_handle();
        extras_ = App::get().new_handle();
        const std::uint64_t agent = vesk_ffi_fn_constructor_veskagent_new(
            c.identity, to_core("Mac"), to_core("1.0"), to_core(c.paired), listener_, media_,
            extras_, &status);
        const Outcome out = outcome(status);
        EXPECT_EQ(agent, 0u);
        ASSERT_EQ(out.code, c.code);
        // Status 1 carries a typed error and status 2 only a text, so the message is looked for in
        // different places.
        if (c.code == 1) {
            EXPECT_EQ(out.error, VeskError::invalid(c.message));
        } else {
            EXPECT_EQ(out.fault, c.message);
        }
        // The handles come after the buffers in the argument list, yet they are released even when
        // the very first argument fails.
        EXPECT_EQ(freed(), all_three());
    }
}

TEST_F(AgentHandles, AMethodWhoseArgumentFailsStillConsumesItsReference) {
    const std::uint64_t agent = new_agent();
    ASSERT_EQ(status_.code, 0);

    // Relies on the muted flag being the last byte of the encoded state. If a field is ever
    // encoded after it, overwriting the last byte no longer tests the flag.
    MediaStateRecord muted_two;
    Writer state = encode(muted_two);
    Bytes state_bytes(state.view().begin(), state.view().end());
    state_bytes.back() = 2;

    struct Case {
        const char* name;
        // A std::function and not a plain function pointer, because one of the cases captures the
        // prepared bytes.
        std::function<void(std::uint64_t, CallStatus*)> call;
        std::string fault;
    };
    const Case cases[] = {
        {"a Bool byte of 2",
         [](std::uint64_t h, CallStatus* s) {
             // A Bool crosses the interface as a number, and only 0 and 1 are valid, so 2 is
             // refused rather than taken as true.
             vesk_ffi_fn_method_veskagent_set_mirror(h, to_core("pin"), 2, 0, s);
         },
         "Failed to convert arg 'active':\nunexpected byte for Boolean"},
        {"a muted byte of 2 inside the state",
         [&](std::uint64_t h, CallStatus* s) {
             vesk_ffi_fn_method_veskagent_update_media(h, to_core(state_bytes),
                                                       lowered(std::optional<Bytes>()), s);
         },
         "Failed to convert arg 'state':\nunexpected byte for Boolean"},
        {"an optional tag of 2",
         [](std::uint64_t h, CallStatus* s) {
             vesk_ffi_fn_method_veskagent_update_media(h, lowered(MediaStateRecord{}),
                                                       to_core(Bytes{2}), s);
         },
         "Failed to convert arg 'artwork_jpeg':\nunexpected tag byte for Option"},
        {"a list cut short",
         [](std::uint64_t h, CallStatus* s) {
             vesk_ffi_fn_method_veskagent_set_allowed_actions(h, to_core(Bytes{0, 0}), s);
         },
         "Failed to convert arg 'names':\nnot enough bytes remaining in buffer (2 < 4)"},
        {"a header with a length but no data",
         [](std::uint64_t h, CallStatus* s) {
             // A length of 3 with a null pointer is refused before anything is decoded, and the
             // fault, unlike the others here, names no argument.
             vesk_ffi_fn_method_veskagent_send_layout(h, ForeignBuffer{0, 3, nullptr},
                                                      to_core("[]"), s);
         },
         "null ForeignBuffer had non-zero length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallStatus status{};
        // Each failing call is given a clone, so the reference from new_agent stays with the test.
        c.call(clone(agent), &status);
        const Outcome out = outcome(status);
        EXPECT_EQ(out.code, 2);
        EXPECT_EQ(out.fault, c.fault);
    }
    // Checks both directions: no failing call took more than its own reference, or the agent would
    // be gone by now, and none kept its reference, or the release below would not destroy the
    // agent.
    EXPECT_TRUE(freed().empty());
    release(agent);
    EXPECT_EQ(freed().size(), 3u);
}

// Makes no client of its own. Each test constructs one and is responsible for its reference.
class ClientHandles : public ::testing::Test {
  protected:
    void SetUp() override {
        App::get().register_tables();
        App::get().clear();
    }
};

TEST_F(ClientHandles, PinComesFromTheCertificateNotFromTheRecord) {
    IdentityRecord record = identity();
    // With the pin blank in the record, the right answer below can only have been worked out from
    // the certificate.
    record.spki.clear();
    CallStatus status{};
    const std::uint64_t client = vesk_ffi_fn_constructor_veskclient_new(
        lowered(record), to_core("Phone"), to_core("1.0"), &status);
    ASSERT_EQ(status.code, 0);
    // There are two references after this call: the spki call consumes one and the free at the end
    // drops the other.
    EXPECT_EQ(vesk_ffi_fn_clone_veskclient(client, &status), client);
    EXPECT_EQ(take_text(vesk_ffi_fn_method_veskclient_spki(client, &status)), identity().spki);
    EXPECT_EQ(status.code, 0);
    vesk_ffi_fn_free_veskclient(client, &status);
}

TEST_F(ClientHandles, ConnectWithMalformedHostsStartsNothingAndReleasesTheListener) {
    CallStatus status{};
    const std::uint64_t client = vesk_ffi_fn_constructor_veskclient_new(
        lowered(identity()), to_core("Phone"), to_core("1.0"), &status);
    ASSERT_EQ(status.code, 0);
    const std::uint64_t listener = App::get().new_handle();
    // The call consumes the client's only reference although it fails, which is why no free
    // follows. The hosts buffer ends after its first four bytes, so nothing is left for an entry,
    // and the fault says 0 < 4.
    const std::uint64_t connection = vesk_ffi_fn_method_veskclient_connect(
        client, to_core(std::string(64, 'a')), to_core(Bytes{0, 0, 0, 1}), 4000,
        lowered(std::optional<std::string>()), listener, &status);
    const Outcome out = outcome(status);
    EXPECT_EQ(connection, 0u);
    EXPECT_EQ(out.fault,
              "Failed to convert arg 'hosts':\nnot enough bytes remaining in buffer (0 < 4)");
    const auto frees = App::get().calls("free");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].interface, Interface::client_listener);
    EXPECT_EQ(frees[0].handle, listener);
    // The free is the only callback of any kind, so the listener was not told of a connection or a
    // disconnection before it was released.
    EXPECT_TRUE(App::get().calls().size() == 1);
}

// A connection's method names the argument that fails by its description, and still releases
// every buffer and the reference of its handle.
TEST_F(ClientHandles, AConnectionMethodNamesTheArgumentThatFails) {
    CallStatus status{};
    const std::uint64_t client = vesk_ffi_fn_constructor_veskclient_new(
        lowered(identity()), to_core("Phone"), to_core("1.0"), &status);
    ASSERT_EQ(status.code, 0);
    // Port 1 on the loopback: nothing answers, so the connection only ever fails. The call takes
    // over the client's reference.
    const std::uint64_t connection = vesk_ffi_fn_method_veskclient_connect(
        client, to_core(std::string(64, 'a')), lowered(std::vector<std::string>{"127.0.0.1"}), 1,
        lowered(std::optional<std::string>()), App::get().new_handle(), &status);
    // Success here means only that the attempt was started; the connection handle is valid
    // although nothing has been reached.
    ASSERT_EQ(status.code, 0);

    struct Case {
        const char* name;
        std::function<void(std::uint64_t, CallStatus*)> call;
        std::string fault;
    };
    const Case cases[] = {
        {"an optional tag of 2",
         [](std::uint64_t h, CallStatus* s) {
             vesk_ffi_fn_method_clientconnection_action(h, to_core("lock"), to_core(Bytes{2}), s);
         },
         "Failed to convert arg 'arg':\nunexpected tag byte for Option"},
        {"a map cut short",
         [](std::uint64_t h, CallStatus* s) {
             vesk_ffi_fn_method_clientconnection_answer(h, to_core("id"), to_core(Bytes{0, 0}), s);
         },
         "Failed to convert arg 'answers':\nnot enough bytes remaining in buffer (2 < 4)"},
        {"a Bool byte of 2",
         [](std::uint64_t h, CallStatus* s) {
             vesk_ffi_fn_method_clientconnection_decide(h, to_core("id"), 2, s);
         },
         "Failed to convert arg 'allow':\nunexpected byte for Boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept apart from `status`, which serves the clone calls and is expected to stay 0 to the
        // end of the test.
        CallStatus call_status{};
        // The failing call consumes the clone, so `connection` is still valid for the next case.
        c.call(vesk_ffi_fn_clone_clientconnection(connection, &status), &call_status);
        const Outcome out = outcome(call_status);
        EXPECT_EQ(out.code, 2);
        EXPECT_EQ(out.fault, c.fault);
    }
    // Cancel is a method call too and consumes its clone. The reference that connect returned is
    // dropped separately by the free that follows.
    vesk_ffi_fn_method_clientconnection_cancel(
        vesk_ffi_fn_clone_clientconnection(connection, &status), &status);
    vesk_ffi_fn_free_clientconnection(connection, &status);
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace vesk_ffi::test

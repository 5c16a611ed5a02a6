/*
 * Checks what crosses the callback boundary when the core calls the app, using a test app that
 * records each call with its interface, method, handle and buffers. A bridge takes a core value,
 * the arguments are encoded and passed through the registered table, and the test compares the
 * recorded bytes. Answers and failures are scripted on the app beforehand and must come back as
 * values or as a Fault. The app is one shared object, so its calls and tables outlive a test
 * unless they are reset. The last test covers strict base64, the form in which pictures reach the
 * bridge.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <vesk/agent/extras.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/session/trust.hpp>
#include <vesk/util/base64.hpp>
#include <vesk_ffi/codec.hpp>

#include "app.hpp"
#include "bridges.hpp"
#include "fault.hpp"
#include "proxies.hpp"

namespace vesk_ffi {
namespace {

using test::App;
using test::Call;
using test::Interface;
using vesk::util::base64_decode;
using vesk::util::base64_encode;
namespace proto = vesk::proto;

template <class T>
Bytes encode_bytes(const T& value) {
    const Writer w = encode(value);
    return Bytes(w.view().begin(), w.view().end());
}

class Bridges : public ::testing::Test {
  protected:
    // Registers the tables again for each test because one test below sets a table to null, and
    // clears the log so that calls left by an earlier test, such as the free of its proxy, are not
    // counted.
    void SetUp() override {
        App::get().register_tables();
        App::get().clear();
    }

    // The one method call that the app saw.
    static Call only_call() {
        std::vector<Call> calls;
        for (Call& c : App::get().calls()) {
            if (c.method != "free") {
                calls.push_back(std::move(c));
            }
        }
        // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
        // result. With no call recorded, the empty Call below avoids front() on an empty vector
        // and lets the comparisons fail normally.
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? Call{} : calls.front();
    }

    static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

    // Taken anew for each test, as gtest builds a fresh fixture every time. A proxy made from it
    // owns it and frees it on destruction.
    std::uint64_t handle_ = App::get().new_handle();
};

TEST_F(Bridges, MediaCommandsReachSlotTwoEncoded) {
    struct Case {
        const char* name;
        proto::MediaCommand command;
        Bytes bytes;
    };
    // A command starts with a four-byte big-endian variant number counted from 1, followed by its
    // fields. Volume 0.5 is variant 6 and then the float's bits, 0x3f000000, so eight bytes in
    // all; a variant without fields is just the four bytes.
    const Case cases[] = {
        {"set volume 0.5", {proto::MediaCommand::SetVolume{0.5f}}, {0, 0, 0, 6, 0x3f, 0, 0, 0}},
        {"toggle mute", {proto::MediaCommand::ToggleMute{}}, {0, 0, 0, 7}},
        {"play-pause", {proto::MediaCommand::PlayPause{}}, {0, 0, 0, 1}},
    };
    MediaBridge bridge{ForeignMediaController(handle_)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App::get().clear();
        bridge.command(c.command);
        const Call call = only_call();
        EXPECT_EQ(call.interface, Interface::media_controller);
        EXPECT_EQ(call.method, "perform");
        EXPECT_EQ(call.handle, handle_);
        EXPECT_EQ(call.buffers, std::vector<Bytes>{c.bytes});
    }
}

TEST_F(Bridges, InputEventsCarryTheRightButtonAsAFlag) {
    struct Case {
        const char* name;
        proto::InputEvent event;
        Bytes bytes;
    };
    // The button becomes one byte, 1 for right and 0 for left, ahead of the pressed flag or click
    // count. Text nested in an event carries a four-byte length, so "x" is 0, 0, 0, 1, 'x'.
    const Case cases[] = {
        {"right button down",
         {proto::InputEvent::Button{proto::MouseButton::right, true}},
         {0, 0, 0, 2, 1, 1}},
        {"left click twice",
         {proto::InputEvent::Click{proto::MouseButton::left, 2}},
         {0, 0, 0, 3, 0, 2}},
        {"text", {proto::InputEvent::Text{"x"}}, {0, 0, 0, 5, 0, 0, 0, 1, 'x'}},
    };
    ExtrasBridge bridge{ForeignExtrasHandler(handle_)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App::get().clear();
        bridge.input(c.event);
        const Call call = only_call();
        EXPECT_EQ(call.method, "input");
        EXPECT_EQ(call.buffers, std::vector<Bytes>{c.bytes});
    }
}

TEST_F(Bridges, PicturesThatDoNotDecodeNeverReachTheApp) {
    ExtrasBridge bridge{ForeignExtrasHandler(handle_)};
    const proto::MirrorGrid grid{1, 2, 3, 4, 5};
    // In order: a character outside the alphabet, a trailing newline, missing padding, unused bits
    // that are not zero, and padding at the front. Each must be dropped without a fault, for both
    // kinds of picture.
    for (const std::string bad : {"AB$=", "QUJD\n", "QUI", "QUJ=", "=QUJ"}) {
        SCOPED_TRACE(bad);
        bridge.mirror_frame("pin", vesk::agent::MirrorFrame{bad, 10, 20, grid, 1});
        bridge.tile_shot("pin", "cpu", bad);
    }
    // Unlike only_call, this would count a free as well; there is none yet because the bridge
    // still holds its proxy.
    EXPECT_TRUE(App::get().calls().empty());

    // The same call with a good picture, which shows that the bad text was the reason for the
    // silence. The five grid numbers are laid flat in the record, between the size 10, 20 and the
    // final 3.
    bridge.mirror_frame("pin", vesk::agent::MirrorFrame{"QUJD", 10, 20, grid, 3});
    Call call = only_call();
    EXPECT_EQ(call.method, "mirror_frame");
    ASSERT_EQ(call.buffers.size(), 2u);
    EXPECT_EQ(text(call.buffers[0]), "pin");
    EXPECT_EQ(decode<MirrorFrameRecord>(call.buffers[1], ReadMode::lenient),
              (MirrorFrameRecord{{'A', 'B', 'C'}, 10, 20, 1, 2, 3, 4, 5, 3}));

    // An empty picture decodes to no bytes and is passed on.
    App::get().clear();
    // A picture argument has a length prefix, so an empty one is four zero bytes, while the two
    // text arguments cross as bare bytes.
    bridge.tile_shot("pin", "cpu", "");
    call = only_call();
    EXPECT_EQ(call.method, "tile_shot");
    EXPECT_EQ(call.buffers, (std::vector<Bytes>{{'p', 'i', 'n'}, {'c', 'p', 'u'}, {0, 0, 0, 0}}));
}

TEST_F(Bridges, ListenerEventsAndExtrasPassTheirArgumentsInOrder) {
    ListenerBridge listener{ForeignAgentListener(handle_)};
    listener.device_paired(vesk::session::PairedDevice{"pin", "Phone"});
    listener.device_connected("pin");
    listener.device_disconnected("");
    listener.pairing_closed();
    ExtrasBridge extras{ForeignExtrasHandler(handle_)};
    extras.perform("lock", std::nullopt);
    extras.perform("open", "mail");
    extras.layout_received("pin", "[]");

    const auto calls = App::get().calls();
    ASSERT_EQ(calls.size(), 7u);
    // An empty text argument is still one buffer, of no bytes, whereas pairing_closed has no
    // buffers at all. An optional text starts with a tag: 0 alone for nullopt, or 1, then the
    // length 4 and "mail".
    const std::vector<std::pair<std::string, std::vector<Bytes>>> expected = {
        {"device_paired", {encode_bytes(PairedDeviceRecord{"pin", "Phone"})}},
        {"device_connected", {{'p', 'i', 'n'}}},
        {"device_disconnected", {{}}},
        {"pairing_closed", {}},
        {"perform", {{'l', 'o', 'c', 'k'}, {0}}},
        {"perform", {{'o', 'p', 'e', 'n'}, {1, 0, 0, 0, 4, 'm', 'a', 'i', 'l'}}},
        {"layout_received", {{'p', 'i', 'n'}, {'[', ']'}}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(calls[i].method, expected[i].first);
        EXPECT_EQ(calls[i].buffers, expected[i].second);
        EXPECT_EQ(calls[i].handle, handle_);
    }
}

TEST_F(Bridges, SendPromptReturnsTheAppsAnswerUnchanged) {
    ExtrasBridge bridge{ForeignExtrasHandler(handle_)};
    App::get().answer_prompt({0});
    EXPECT_EQ(bridge.send_prompt("s1", "hello"), std::nullopt);
    App::get().answer_prompt({1, 0, 0, 0, 3, 'n', 'o', '!'});
    EXPECT_EQ(bridge.send_prompt("s1", "hello"), "no!");
    const auto calls = App::get().calls("send_prompt");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].buffers, (std::vector<Bytes>{{'s', '1'}, {'h', 'e', 'l', 'l', 'o'}}));
}

TEST_F(Bridges, AnUnreadableAnswerIsACallbackFailure) {
    ExtrasBridge bridge{ForeignExtrasHandler(handle_)};
    struct Case {
        const char* name;
        Bytes answer;
        std::string fault;
    };
    // Each answer breaks one step of reading an optional text: the tag, the length, the bytes or
    // the end. In "short", the tag and the length 5 are read, which leaves one byte, hence 1 < 5;
    // in "leftover", the first 0 already means nullopt and the second is junk.
    const Case cases[] = {
        {"bad tag", {2}, "Callback interface failure: unexpected tag byte for Option"},
        {"short",
         {1, 0, 0, 0, 5, 'a'},
         "Callback interface failure: not enough bytes remaining in buffer (1 < 5)"},
        {"leftover",
         {0, 0},
         "Callback interface failure: junk data left in buffer after lifting (count: 1)"},
        {"not UTF-8",
         {1, 0, 0, 0, 1, 0xff},
         "Callback interface failure: invalid utf-8 sequence of 1 bytes from index 0"},
        {"nothing written",
         {},
         "Callback interface failure: not enough bytes remaining in buffer (0 < 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App::get().answer_prompt(c.answer);
        try {
            (void)bridge.send_prompt("s", "t");
            ADD_FAILURE() << "no fault";
        } catch (const Fault& f) {
            EXPECT_EQ(std::string(f.what()), c.fault);
        }
    }
}

TEST_F(Bridges, AFailureReportedByTheAppIsAFaultOfTheCaller) {
    ListenerBridge bridge{ForeignAgentListener(handle_)};
    struct Case {
        std::int8_t code;
        std::string message;
        std::string fault;
    };
    // Code 1 replaces the app's message with a fixed text, while 2 and the unlisted 7 keep it
    // behind a prefix. An empty message leaves the bare prefix.
    const Case cases[] = {
        {2, "unexpectedStaleHandle", "Callback interface failure: unexpectedStaleHandle"},
        {1, "anything", "Callback interface method returned unexpected error"},
        {7, "", "Callback interface failure: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        App::get().reply(c.code, c.message);
        try {
            bridge.device_connected("pin");
            ADD_FAILURE() << "no fault";
        } catch (const Fault& f) {
            EXPECT_EQ(std::string(f.what()), c.fault);
        }
    }
}

TEST_F(Bridges, AProxyFreesItsHandleOnceAndNeverClonesIt) {
    {
        ForeignAgentListener proxy(handle_);
        // Ownership moves with the proxy. Both objects are destroyed at the end of the block, so a
        // free by the moved-from one would show up as a third call below, as would a clone.
        ForeignAgentListener moved(std::move(proxy));
        moved.pairing_closed();
    }
    const auto calls = App::get().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "pairing_closed");
    EXPECT_EQ(calls[1].method, "free");
    EXPECT_EQ(calls[1].handle, handle_);
    EXPECT_EQ(calls[1].interface, Interface::agent_listener);
}

TEST_F(Bridges, ACallBeforeTheTableIsRegisteredCallsNothing) {
    ForeignClientListener proxy(handle_);
    // Undoes the registration from SetUp. The proxy already exists by then, so the table is looked
    // up at the call and not kept from construction.
    vesk_ffi_init_callback_vtable_clientlistener(nullptr);
    try {
        proxy.connected("Mac", true);
        ADD_FAILURE() << "no fault";
    } catch (const Fault& f) {
        EXPECT_NE(std::string(f.what()).find("ClientListener callback table is not set"),
                  std::string::npos)
            << f.what();
    }
    EXPECT_TRUE(App::get().calls().empty());
    // Registered again before the proxy goes, whose free needs the table.
    App::get().register_tables();
}

TEST_F(Bridges, DroppingAProxyWithoutItsTableEndsTheProcess) {
    // The statement runs in a child process, so the parent's table stays registered. Building the
    // proxy needs no table; its destructor does, and it cannot report the lack to a caller, so the
    // process ends with the message.
    EXPECT_DEATH(
        {
            vesk_ffi_init_callback_vtable_mediacontroller(nullptr);
            ForeignMediaController proxy(handle_);
        },
        "MediaController callback table is not set");
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
    struct Case {
        std::string text;
        std::optional<Bytes> bytes;
    };
    // Two characters before "==" carry 12 bits for one byte, so the last four must be zero: "QQ=="
    // passes and "QR==" does not. "+/+/" is 62, 63, 62, 63, which packs into fb ff bf.
    const Case cases[] = {
        {"", Bytes{}},
        {"QQ==", Bytes{'A'}},
        {"QUI=", Bytes{'A', 'B'}},
        {"QUJD", Bytes{'A', 'B', 'C'}},
        {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
        {"QR==", std::nullopt},  // unused bits set
        {"QUJ=", std::nullopt},
        {"QQ", std::nullopt},  // padding missing
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QQ==", std::nullopt},
        {"QUJD ", std::nullopt},
        {"-_==", std::nullopt},  // the URL alphabet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
        // Encoding an accepted text's bytes must give the same text back, so two spellings of the
        // same bytes cannot both pass.
        if (c.bytes) {
            EXPECT_EQ(base64_encode(*c.bytes), c.text);
        }
    }
}

}  // namespace
}  // namespace vesk_ffi

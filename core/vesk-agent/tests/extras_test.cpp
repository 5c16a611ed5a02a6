/*
 * Checks what a hub between phones and a computer stores, broadcasts and passes on. A test builds
 * a Hub, calls it directly and compares the outcome: the call texts in RecordingPlatform show what
 * reached the computer, events() what was broadcast to subscribers, and DiagCapture which warnings
 * were emitted. The results are read right after the calls with no waiting, so the tests rely on
 * the hub finishing its work before it returns.
 */
#include <vesk/agent/extras.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <vesk/runtime/diag.hpp>

namespace vesk::agent {
namespace {

namespace json = proto::json;
namespace diag = runtime::diag;

// Everything the hub handed to the computer, as text.
class RecordingPlatform final : public ExtrasPlatform {
  public:
    // A bar marks an argument, so that a missing one ("perform x") and an empty one ("perform x|")
    // stay distinct in comparisons.
    void perform(const std::string& name, const std::optional<std::string>& arg) override {
        calls.push_back("perform " + name + (arg ? "|" + *arg : ""));
    }
    void layout_received(const std::string& spki, const std::string& layout_json) override {
        calls.push_back("layout " + spki + " " + std::to_string(layout_json.size()));
    }
    void mirror_frame(const std::string& spki, const MirrorFrame& frame) override {
        calls.push_back("frame " + spki + " " + std::to_string(frame.page));
    }
    void tile_shot(const std::string& spki, const std::string& key,
                   const std::string& jpeg_base64) override {
        calls.push_back("shot " + spki + " " + std::to_string(key.size()) + " " +
                        std::to_string(jpeg_base64.size()));
    }
    void input(const proto::InputEvent&) override { calls.push_back("input"); }
    std::optional<std::string> send_prompt(const std::string& session_id,
                                           const std::string& text) override {
        calls.push_back("prompt " + session_id + " [" + text + "]");
        return refusal;
    }

    // One list for all the methods, so a comparison checks the order across kinds of call too. It
    // has no lock, as these tests call the hub from one thread.
    std::vector<std::string> calls;
    std::optional<std::string> refusal;
};

// The diagnostic events emitted while it lives, as "message key=value ...".
class DiagCapture {
  public:
    // The sink holds this object's address, so the capture must stay where it is until its
    // destructor takes the sink away. Tests declare it before the Hub, which makes it outlive the
    // hub: locals are destroyed in reverse order.
    DiagCapture() {
        diag::set_sink([this](const diag::Event& e) {
            std::string line(e.message);
            for (const auto& f : e.fields) {
                line += " " + std::string(f.name) + "=" + std::string(f.value);
            }
            EXPECT_EQ(e.level, diag::Level::warn);
            EXPECT_EQ(e.module, "vesk_agent::extras");
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(line));
        });
    }
    // This sets an empty sink and does not bring back an earlier one, so two captures must not
    // overlap.
    ~DiagCapture() { diag::set_sink({}); }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A hub with its platform and one subscriber. Members are initialised in the order written and
// each needs the one before it; the subscription exists before a test can publish, so the first
// event is seen.
struct Hub {
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<ExtrasHub> hub = ExtrasHub::create(platform);
    runtime::BroadcastReceiver<ExtrasEvent> rx = hub->subscribe();

    // The events sent since the last call.
    std::vector<ExtrasEvent> events() {
        std::vector<ExtrasEvent> out;
        while (auto received = rx.try_receive()) {
            // Alternative 0 is an event. Anything else fails the test and ends the loop, because
            // std::get<0> below would throw on it.
            EXPECT_EQ(received->index(), 0u) << "lagged or closed";
            if (received->index() != 0) {
                break;
            }
            out.push_back(std::get<0>(std::move(*received)));
        }
        return out;
    }
};

json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::Value();
}

ExtrasEvent widget(std::string key, json::Value data) {
    return ExtrasEvent{ExtrasEvent::Widget{std::move(key), std::move(data)}};
}

TEST(ExtrasHub, WidgetDataUpToItsLimitIsStoredAndSent) {
    // {"k":"…"} is 8 bytes besides the text.
    const auto sized = [](std::size_t bytes) {
        // The subtraction is unsigned, so `bytes` must be at least 8; sized(10) gives {"k":"xx"}.
        return json::Value(json::Object{{"k", std::string(bytes - 8, 'x')}});
    };
    DiagCapture diag;
    Hub h;
    h.hub->update("git", sized(10));
    h.hub->update("git", sized(MAX_WIDGET_BYTES));
    EXPECT_EQ(json::to_string(sized(MAX_WIDGET_BYTES)).size(), 65'536u);
    EXPECT_EQ(h.events(),
              (std::vector{widget("git", sized(10)), widget("git", sized(MAX_WIDGET_BYTES))}));

    // One byte over the limit drops the new value whole, and the snapshot keeps the one stored
    // before.
    h.hub->update("git", sized(MAX_WIDGET_BYTES + 1));
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(diag.take(), std::vector<std::string>{"widget data too large; dropped key=git"});
    EXPECT_EQ(h.hub->snapshot(),
              (std::vector<std::pair<std::string, json::Value>>{{"git", sized(MAX_WIDGET_BYTES)}}));
}

TEST(ExtrasHub, WidgetKeysUpToTheirLimitAreStoredAndSent) {
    DiagCapture diag;
    Hub h;
    const std::string longest(MAX_TILE_KEY_BYTES, 'k');
    h.hub->update(longest, json::Value(1));
    EXPECT_EQ(h.events(), std::vector{widget(longest, json::Value(1))});
    // The key is one byte too long, and the expected warning shows it without that byte: the hub
    // cuts an overlong key before logging it.
    h.hub->update(longest + "k", json::Value(1));
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(diag.take(), std::vector<std::string>{"widget key too long; dropped key=" + longest});
    EXPECT_EQ(h.hub->snapshot().size(), 1u);
}

TEST(ExtrasHub, UnchangedWidgetDataIsNeitherStoredNorSent) {
    struct Case {
        const char* name;
        const char* stored;
        const char* published;
        bool sent;
    };
    // Objects compare by their members and arrays by position, while 1 and 1.0 differ. In the
    // duplicate row both sides have two members and each stored member is found in the new object,
    // so comparing counts and looking up in that direction alone would call them equal. In the
    // last row the escape yields "e" plus a combining accent, whose bytes differ from those of
    // "é".
    const Case cases[] = {
        {"members in another order", R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})",
         false},
        {"reordered inside an array", R"([{"x":"1","y":2.5}])", R"([{"y":2.5,"x":"1"}])", false},
        {"equal negative numbers", R"({"t":-3})", R"({"t":-3})", false},
        {"an integer and a float", R"({"t":1})", R"({"t":1.0})", true},
        {"array order matters", R"([1,2])", R"([2,1])", true},
        {"one more member", R"({"a":1})", R"({"a":1,"b":1})", true},
        {"a member renamed", R"({"a":1,"b":2})", R"({"a":1,"c":2})", true},
        {"a duplicate hiding a missing member", R"({"a":1,"a":1})", R"({"a":1,"b":1})", true},
        {"texts byte for byte", R"({"s":"e\u0301"})", R"({"s":"é"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hub h;
        h.hub->update("tile", parse(c.stored));
        // Drains the first update's event, so that the count below covers the second update alone.
        h.events();
        h.hub->update("tile", parse(c.published));
        EXPECT_EQ(h.events().size(), c.sent ? 1u : 0u);
        // Unchanged data leaves the stored value as it was, member order included.
        const auto snapshot = h.hub->snapshot();
        ASSERT_EQ(snapshot.size(), 1u);
        // The serialised texts are compared because equal values may still differ in member order.
        EXPECT_EQ(json::to_string(snapshot[0].second),
                  json::to_string(parse(c.sent ? c.published : c.stored)));
    }
}

TEST(ExtrasHub, SnapshotIsInByteOrderOfTheKeys) {
    Hub h;
    // The keys go in unsorted. "Zeta" starts with 0x5A and so precedes "disks" (0x64), and the
    // accented key starts with 0xC3 and comes last; comparing bytes as signed would put it first.
    for (const char* key : {"uptime", "disks", "network", "Zeta", "\xC3\xA9t\xC3\xA9"}) {
        h.hub->update(key, json::Object{});
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : h.hub->snapshot()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "disks", "network", "uptime",
                                              "\xC3\xA9t\xC3\xA9"}));
}

TEST(ExtrasHub, ActionsMustMatchAnAllowedKeyExactly) {
    struct Case {
        std::vector<std::string> allowed;
        std::string name;
        std::optional<std::string> arg;
        bool performed;
    };
    const std::vector<std::string> mac = {"mic.toggle", "display.sleep", "screensaver.start",
                                          "launch:com.apple.Safari", "mic.toggle"};
    // With an argument the hub looks for "name:argument", without one for the name alone. So
    // "launch" with "com.apple.Safari" matches the entry "launch:com.apple.Safari", while
    // "mic.toggle" with an empty argument becomes "mic.toggle:", which is not listed. A bare
    // "launch" entry does not permit an argument.
    const Case cases[] = {
        {{}, "mic.toggle", std::nullopt, false},
        {mac, "mic.toggle", std::nullopt, true},
        {mac, "Mic.toggle", std::nullopt, false},
        {mac, "mic.toggle", "", false},
        {mac, "launch", "com.apple.Safari", true},
        {mac, "launch", std::nullopt, false},
        {mac, "launch", "com.apple.safari", false},
        {mac, "launch:com.apple.Safari", std::nullopt, true},
        {{"launch"}, "launch", "com.apple.Safari", false},
        {{"launch"}, "launch", std::nullopt, true},
        {{"launch:"}, "launch", "", true},
        {{"launch:"}, "launch", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.arg ? ":" + *c.arg : " without arg"));
        DiagCapture diag;
        Hub h;
        h.hub->set_allowed_actions(c.allowed);
        h.hub->action(c.name, c.arg);
        if (c.performed) {
            // The name and argument as they came, not the joined key.
            EXPECT_EQ(h.platform->calls,
                      std::vector<std::string>{"perform " + c.name + (c.arg ? "|" + *c.arg : "")});
            EXPECT_TRUE(diag.take().empty());
        } else {
            EXPECT_TRUE(h.platform->calls.empty());
            EXPECT_EQ(diag.take(),
                      std::vector<std::string>{"action not allowed; ignored name=" + c.name});
        }
    }
}

TEST(ExtrasHub, AllowedActionsAreReplacedAsAWhole) {
    DiagCapture diag;
    Hub h;
    h.hub->set_allowed_actions({"mic.toggle"});
    h.hub->set_allowed_actions({"display.sleep"});
    // Refused, as the second list replaced the first. The refusal after the empty list is the
    // other warning counted below.
    h.hub->action("mic.toggle", std::nullopt);
    h.hub->action("display.sleep", std::nullopt);
    h.hub->set_allowed_actions({});
    h.hub->action("display.sleep", std::nullopt);
    EXPECT_EQ(h.platform->calls, std::vector<std::string>{"perform display.sleep"});
    EXPECT_EQ(diag.take().size(), 2u);
}

TEST(ExtrasHub, InvalidInputIsDroppedWithAWarning) {
    using proto::InputEvent;
    DiagCapture diag;
    Hub h;
    // The move passes. The click with 0 as its second member and the key with "hyper" are dropped,
    // each with the same warning text.
    h.hub->input_from_phone(InputEvent{InputEvent::Move{3.0, -2.0}});
    h.hub->input_from_phone(InputEvent{InputEvent::Click{proto::MouseButton::left, 0}});
    h.hub->input_from_phone(InputEvent{InputEvent::Key{"a", {"hyper"}}});
    EXPECT_EQ(h.platform->calls, std::vector<std::string>{"input"});
    EXPECT_EQ(diag.take(), (std::vector<std::string>{"invalid input event; ignored",
                                                     "invalid input event; ignored"}));
}

TEST(ExtrasHub, FramesAndTilePicturesPassOnlyWhileThatPhonesMirrorIsActive) {
    enum class Op { mirror_on, mirror_off, frame, shot };
    struct Step {
        Op op;
        std::string spki;
        std::size_t picture = 10;  // bytes of base64
        std::size_t key = 4;       // bytes of the tile key
        std::uint32_t page = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> calls;
    };
    // In the second row the mirror is on page 2 and the frame shows page 5, yet it passes: the
    // pages are not compared. In the limit rows a size at the limit passes and one byte more is
    // dropped, at 204,800 bytes for a picture and 128 for a tile key.
    const Case cases[] = {
        {"no mirror", {{Op::frame, "aa"}, {Op::shot, "aa"}}, {}},
        {"active, for that phone only",
         {{Op::mirror_on, "aa", 0, 0, 2},
          {Op::frame, "aa", 10, 0, 5},
          {Op::frame, "bb"},
          {Op::shot, "aa"}},
         {"frame aa 5", "shot aa 4 10"}},
        {"stopped again",
         {{Op::mirror_on, "aa"}, {Op::mirror_off, "aa"}, {Op::frame, "aa"}, {Op::shot, "aa"}},
         {}},
        {"picture limits",
         {{Op::mirror_on, "aa"},
          {Op::frame, "aa", MAX_PICTURE_BYTES},
          {Op::frame, "aa", MAX_PICTURE_BYTES + 1},
          {Op::shot, "aa", MAX_PICTURE_BYTES},
          {Op::shot, "aa", MAX_PICTURE_BYTES + 1}},
         {"frame aa 0", "shot aa 4 204800"}},
        {"tile key limit",
         {{Op::mirror_on, "aa"}, {Op::shot, "aa", 10, 128}, {Op::shot, "aa", 10, 129}},
         {"shot aa 128 10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture diag;
        Hub h;
        for (const auto& s : c.steps) {
            switch (s.op) {
                case Op::mirror_on:
                    h.hub->set_mirror(s.spki, true, s.page);
                    break;
                case Op::mirror_off:
                    h.hub->set_mirror(s.spki, false, s.page);
                    break;
                case Op::frame:
                    h.hub->mirror_from_phone(
                        s.spki, MirrorFrame{std::string(s.picture, 'A'), 390, 844, {}, s.page});
                    break;
                case Op::shot:
                    h.hub->tile_shot_from_phone(s.spki, std::string(s.key, 'k'),
                                                std::string(s.picture, 'A'));
                    break;
            }
        }
        EXPECT_EQ(h.platform->calls, c.calls);
        // Refused actions and oversized widgets warn, but these drops must not, whether the mirror
        // is off or the size too large.
        EXPECT_TRUE(diag.take().empty()) << "dropped silently";
    }
}

TEST(ExtrasHub, SetMirrorRecordsThePageAndAlwaysTellsThePhone) {
    Hub h;
    // The repeated call sends a second, equal event: mirror state is not filtered for changes as
    // widget data is.
    h.hub->set_mirror("aa", true, 1);
    h.hub->set_mirror("aa", true, 1);
    h.hub->set_mirror("aa", true, 3);
    EXPECT_EQ(h.hub->mirror_page("aa"), 3u);
    EXPECT_EQ(h.hub->mirror_page("bb"), std::nullopt);
    // Switching off clears the recorded page although 7 is passed; the 7 appears in the event
    // alone. The next call sends an event too, though "bb" had no mirror.
    h.hub->set_mirror("aa", false, 7);
    h.hub->set_mirror("bb", false, 0);
    EXPECT_EQ(h.hub->mirror_page("aa"), std::nullopt);
    using M = ExtrasEvent::Mirror;
    EXPECT_EQ(h.events(), (std::vector<ExtrasEvent>{{M{"aa", true, 1}},
                                                    {M{"aa", true, 1}},
                                                    {M{"aa", true, 3}},
                                                    {M{"aa", false, 7}},
                                                    {M{"bb", false, 0}}}));

    // With no session listening the event is lost, but a later session learns the page.
    auto lonely = ExtrasHub::create(std::make_shared<RecordingPlatform>());
    lonely->set_mirror("aa", true, 4);
    auto rx = lonely->subscribe();
    EXPECT_FALSE(rx.try_receive().has_value());
    EXPECT_EQ(lonely->mirror_page("aa"), 4u);
}

TEST(ExtrasHub, LayoutsUpToTheirLimitPassInBothDirections) {
    Hub h;
    // A run of opening brackets is not valid JSON, yet it passes both ways: the hub checks a
    // layout's size without parsing it.
    const std::string fits(MAX_LAYOUT_BYTES, '[');
    const std::string over(MAX_LAYOUT_BYTES + 1, '[');
    h.hub->send_layout("aa", fits);
    h.hub->send_layout("aa", over);
    EXPECT_EQ(h.events(), (std::vector<ExtrasEvent>{{ExtrasEvent::Layout{"aa", fits}}}));
    // A phone's layout does not depend on its mirror.
    h.hub->layout_from_phone("aa", fits);
    h.hub->layout_from_phone("aa", over);
    EXPECT_EQ(h.platform->calls, std::vector<std::string>{"layout aa 65536"});
}

TEST(ExtrasHub, ASessionThatFallsBehindLearnsHowManyEventsItMissed) {
    Hub h;
    // The channel keeps the newest 128 events, so of 130 the values 0 and 1 are pushed out: the
    // receiver gets Lagged{2} and then resumes at 2. The values must differ, because unchanged
    // data would send no event.
    for (int i = 0; i < 130; ++i) {
        h.hub->update("n", json::Value(i));
    }
    auto first = h.rx.try_receive();
    ASSERT_TRUE(first.has_value());
    using Received = runtime::BroadcastReceiver<ExtrasEvent>::Received;
    EXPECT_EQ(*first, Received(runtime::Lagged{2}));
    auto oldest = h.rx.try_receive();
    ASSERT_TRUE(oldest.has_value());
    EXPECT_EQ(std::get<0>(*oldest), widget("n", 2));
}

TEST(ExtrasHub, PromptsAreCleanedAndChecked) {
    const std::string empty = "The message is empty or too long.";
    const std::string shell =
        "Messages starting with \"!\" (shell commands) can't be sent from the phone.";
    // Each row sets either `typed` or `reason`: a refused prompt must not reach the computer.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> typed;  // what reaches the computer
        std::optional<std::string> reason;
    };
    const std::string e_acute = "\xC3\xA9";
    // At two bytes a character this makes exactly 4000 bytes, which shows that the limit counts
    // bytes.
    std::string two_thousand;
    for (int i = 0; i < 2000; ++i) {
        two_thousand += e_acute;
    }
    // Tab, CR and LF each become one blank, other controls vanish and both ends are trimmed. The
    // size message wins over the shell one: "!" with 4000 letters is 4001 bytes. Invisible
    // characters are skipped in the search for a leading "!" but stay in accepted text. The
    // literals are split after \x85 and \x07 because a hex escape would take the following b or c
    // as a further digit.
    const Case cases[] = {
        {"plain", "run the tests", "run the tests", std::nullopt},
        {"tabs and spaces only", "\t  \t ", std::nullopt, empty},
        {"line breaks only", "\r\n\n", std::nullopt, empty},
        {"nothing", "", std::nullopt, empty},
        {"a shell command after blanks", "  \t!ls -la\n", std::nullopt, shell},
        {"4000 bytes of 2000 characters", two_thousand, two_thousand, std::nullopt},
        {"4001 bytes", two_thousand + "a", std::nullopt, empty},
        {"over-long and a shell command", "!" + std::string(4000, 'a'), std::nullopt, empty},
        {"C1 and C0 controls removed",
         "a\xC2\x85"
         "b\x07"
         "c",
         "abc", std::nullopt},
        {"tab and line breaks become blanks", "a\tb\r\nc", "a b  c", std::nullopt},
        {"inner runs stay", "  a   b  ", "a   b", std::nullopt},
        {"other white space trimmed", "\xE3\x80\x80hi\xC2\xA0\xE2\x80\xAF", "hi", std::nullopt},
        {"a control before the blanks", "\x1B  \t!rm\x7F", std::nullopt, shell},
        {"a zero-width space before a shell command", "\xE2\x80\x8B!ls", std::nullopt, shell},
        {"a byte order mark before a shell command", "\xEF\xBB\xBF!ls", std::nullopt, shell},
        {"a no-break space before a shell command", "\xC2\xA0!ls", std::nullopt, shell},
        {"an ideographic space before a shell command", "\xE3\x80\x80!ls", std::nullopt, shell},
        {"invisible characters mixed with spaces before a shell command",
         // zero-width space, no-break space, word joiner, left-to-right mark, soft hyphen, tag
         // space, narrow no-break space
         "\xE2\x80\x8B\xC2\xA0\xE2\x81\xA0\xE2\x80\x8E\xC2\xAD\xF3\xA0\x80\xA0\xE2\x80\xAF!ls",
         std::nullopt, shell},
        {"an invisible character before other text", "\xE2\x80\x8Bwhy not!", "\xE2\x80\x8Bwhy not!",
         std::nullopt},
        {"an exclamation mark inside", "why not!", "why not!", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hub h;
        EXPECT_EQ(h.hub->send_prompt("s-1", c.text), c.reason);
        if (c.typed) {
            EXPECT_EQ(h.platform->calls, std::vector<std::string>{"prompt s-1 [" + *c.typed + "]"});
        } else {
            EXPECT_TRUE(h.platform->calls.empty());
        }
    }

    Hub refused;
    // The text passes the hub's own checks, so the refusal that comes back is the platform's,
    // unchanged.
    refused.platform->refusal = "Terminal is not running.";
    EXPECT_EQ(refused.hub->send_prompt("s-1", "hello"), "Terminal is not running.");
}

}  // namespace
}  // namespace vesk::agent

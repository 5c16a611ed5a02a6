/*
 * Pins down the JSON messages that the agent and its clients exchange: which texts decode to which
 * message, the text the encoders write, and the wording and position of decoding errors. The
 * encoding tests also decode their expected text and want the same message back, so the two
 * directions are held together. Other tests cover cutting a session list down to one frame and the
 * bounds of a valid input event. Small helpers decode a text or run a table of failures, so a new
 * case is mostly one more row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/proto/messages.hpp>

namespace proto = vesk::proto;
using proto::AgentMessage;
using proto::ClientMessage;
using proto::InputEvent;
using proto::MediaCommand;

namespace {

// Decodes a text that is expected to be good. A function that returns a value cannot use the fatal
// ASSERT macros, so a failure is recorded together with the text and the decoder's error, and a
// default message is returned to let the caller carry on to its own comparison.
AgentMessage decode_agent(const std::string& text) {
    auto m = proto::decode_agent_message(text);
    EXPECT_TRUE(m) << text << " -> " << (m ? "" : m.error().message());
    return m ? *m : AgentMessage{};
}

// The same for messages in the other direction, from client to agent.
ClientMessage decode_client(const std::string& text) {
    auto m = proto::decode_client_message(text);
    EXPECT_TRUE(m) << text << " -> " << (m ? "" : m.error().message());
    return m ? *m : ClientMessage{};
}

// Sets just the two names. The protocol version, encoding and capabilities keep their defaults,
// which the tests below expect on the wire as 1, "json" and an empty list.
proto::Welcome mac_welcome() {
    proto::Welcome w;
    w.agent_name = "Mac";
    w.app_version = "1.0";
    return w;
}

// Decoding failures name the problem in the words phones have always shown, and where reading
// stopped: a failure of a value rather than of the syntax is reported at the end of the message,
// which the helpers add when a case gives no position.
struct Failure {
    std::string text;
    // Without the "json: " prefix, which the expect helpers put in front. A position has to be
    // spelled out when the error is raised before the end of the text.
    std::string message;
};

std::string with_position(const Failure& c) {
    if (c.message.find(" at line ") != std::string::npos)
        return c.message;
    return c.message + " at line 1 column " + std::to_string(c.text.size());
}

// Expects each text to be refused as a JSON error with exactly the given wording. If a text
// decodes after all, the fatal check leaves this helper and the remaining cases are not tried. The
// trace names the text that was being decoded, since the failing line is the same for the whole
// table.
void expect_agent_failures(const std::vector<Failure>& cases) {
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = proto::decode_agent_message(c.text);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind(), proto::ProtoError::Kind::json);
        EXPECT_EQ(m.error().message(), "json: " + with_position(c));
    }
}

// The counterpart for client messages; it compares the wording and does not look at the error
// kind.
void expect_client_failures(const std::vector<Failure>& cases) {
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = proto::decode_client_message(c.text);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), "json: " + with_position(c));
    }
}

// A failed comparison of messages shows their wire text, which a reader can compare by eye.
TEST(MessagePrinting, ShowsTheWireText) {
    const AgentMessage resolved =
        AgentMessage::ApprovalResolved{"r1", proto::ApprovalOutcome::expired};
    EXPECT_EQ(::testing::PrintToString(resolved), proto::encode(resolved));
    // Here the text is written out by hand, whereas the check above compares the printer with the
    // encoder and would not notice if both changed together.
    const ClientMessage pair = ClientMessage::Pair{"0123"};
    EXPECT_EQ(::testing::PrintToString(pair), R"({"type":"pair","token":"0123"})");
}

TEST(AgentMessageDecode, AcceptsEveryEnvelopeForm) {
    const AgentMessage welcome = AgentMessage::Welcome{mac_welcome()};
    // The members of mac_welcome() without the tag, so that the tag can be placed before or after
    // them. An object is accepted in either order, which means the decoder cannot count on knowing
    // the message type when it meets the first member.
    const std::string members =
        R"("protocol_version":1,"encoding":"json","capabilities":[],"agent_name":"Mac","app_version":"1.0")";
    EXPECT_EQ(decode_agent("{" + members + R"(,"type":"welcome"})"), welcome);
    // A member the message does not know, here "build", is skipped rather than refused, so a newer
    // sender can add members.
    EXPECT_EQ(decode_agent(R"({"type":"welcome",)" + members + R"(,"build":7})"), welcome);
    // In the array form the tag comes first and the values follow in the order of the fields,
    // without names.
    EXPECT_EQ(decode_agent(R"(["welcome",1,"json",[],"Mac","1.0"])"), welcome);
    // A plain enum value may also be written as an object with the name as its single key and null
    // as the value.
    EXPECT_EQ(decode_agent(R"({"type":"welcome","protocol_version":1,"encoding":{"json":null},)"
                           R"("capabilities":[],"agent_name":"Mac","app_version":"1.0"})"),
              welcome);
    // Paired carries the same record as Welcome, so the tag alone decides which of the two
    // messages comes out.
    EXPECT_EQ(decode_agent("{" + members + R"(,"type":"paired"})"),
              AgentMessage(AgentMessage::Paired{mac_welcome()}));
    // Whitespace after the closing brace is not trailing text; the four characters here are the
    // ones JSON allows.
    EXPECT_EQ(decode_agent("{" + members + ",\"type\":\"welcome\"}\n \r\t"), welcome);
}

TEST(AgentMessageDecode, BareAndUnknownTags) {
    // A tag without fields still accepts extra members in an object, which are skipped. The array
    // form is stricter: the refusal test below shows that an additional element is an error.
    EXPECT_TRUE(decode_agent(R"({"type":"pairing_required"})").is<AgentMessage::PairingRequired>());
    EXPECT_TRUE(decode_agent(R"({"type":"pairing_required","since":3})")
                    .is<AgentMessage::PairingRequired>());
    EXPECT_TRUE(decode_agent(R"(["pairing_required"])").is<AgentMessage::PairingRequired>());
    // An unrecognised tag gives Unknown instead of an error, so a message type added later does
    // not fail to decode. Its members are read and dropped, nested ones too, even when they come
    // before the tag. The literal tag "unknown" ends up in the same place.
    EXPECT_TRUE(decode_agent(R"({"type":"goodbye","code":1})").is<AgentMessage::Unknown>());
    EXPECT_TRUE(decode_agent(R"({"type":"unknown"})").is<AgentMessage::Unknown>());
    EXPECT_TRUE(decode_agent(R"({"code":[{"deep":1}],"type":"later_feature"})")
                    .is<AgentMessage::Unknown>());
}

TEST(AgentMessageDecode, RefusesWithTheReadersWords) {
    // Everything a welcome needs except app_version; the case that uses it adds the tag and
    // expects that one field to be named as missing.
    const std::string welcome_members =
        R"("protocol_version":1,"encoding":"json","capabilities":[],"agent_name":"Mac")";
    // Lengths in the array form leave out the tag: ["welcome",1,"json",[],"Mac"] has five elements
    // but is reported as length 4. Problems with the tag itself carry the place where they were
    // met, as with column 9 for the 5 in {"type":5}, while a bad member is reported at the end of
    // the message. Integers are checked by range and by class: 4294967296 is one more than a u32
    // holds, and 1.0 is refused although its value is whole.
    expect_agent_failures({
        {R"(["welcome",1,"json",[],"Mac"])",
         "invalid length 4, expected struct Welcome with 5 elements"},
        {R"(["welcome",1,"json",[],"Mac","1.0",7])",
         "invalid length 6, expected 5 elements in sequence"},
        {R"(["pairing_required",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":5})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {"{}", "missing field `type` at line 1 column 1"},
        {"[]", "missing field `type` at line 1 column 1"},
        {R"({"type":"welcome","type":"paired"})", "duplicate field `type` at line 1 column 24"},
        {R"("welcome")",
         "invalid type: string \"welcome\", expected internally tagged enum AgentMessage at line 1 "
         "column 9"},
        {"{" + welcome_members + R"(,"type":"welcome"})", "missing field `app_version`"},
        {R"({"type":"welcome","protocol_version":1,"encoding":"JSON","capabilities":[],)"
         R"("agent_name":"Mac","app_version":"1.0"})",
         "unknown variant `JSON`, expected `json`"},
        {R"({"type":"error","code":"shutdown","message":"x"})",
         "unknown variant `shutdown`, expected one of `incompatible_version`, `not_paired`, "
         "`pairing_closed`, `invalid_token`, `bad_message`"},
        {R"({"type":"welcome","protocol_version":1.0})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"type":"welcome","protocol_version":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"welcome","protocol_version":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"welcome","protocol_version":1,"protocol_version":1})",
         "duplicate field `protocol_version`"},
        {R"({"type":"media","playback":"playing"})", "missing field `muted`"},
        {R"({"type":"media","playback":"buffering","muted":false})",
         "unknown variant `buffering`, expected one of `playing`, `paused`, `stopped`"},
        {R"({"type":"media","muted":false,"playback":5})",
         "invalid type: integer `5`, expected string or map"},
        {R"({"type":"media","muted":false,"playback":{"playing":null,"paused":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"widget","key":"k"})", "missing field `data`"},
        {R"({"type":"layout_set","layout_json":[]})", "invalid type: sequence, expected a string"},
        {R"({"type":"mirror","active":true,"page":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"mirror","active":true,"page":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"type":"metrics","cpu_percent":null,"per_core_percent":[],"memory_used_bytes":1,)"
         R"("memory_total_bytes":2})",
         "invalid type: null, expected f32"},
        {R"({"type":"sessions","sessions":[5]})",
         "invalid type: integer `5`, expected struct AgentSession"},
        {R"({"type":"approval_resolved","id":"a"})", "missing field `outcome`"},
        // A wrong message is reported before anything that trails it.
        {"{\"type\":\"welcome\"}x", "missing field `protocol_version` at line 1 column 18"},
        {R"({"type":"pairing_required"}x)", "trailing characters at line 1 column 28"},
        {R"({"type":"pairing_required","x":)", "EOF while parsing a value at line 1 column 31"},
        {std::string(129, '['), "recursion limit exceeded at line 1 column 128"},
    });
}

// The array form works for inner records too. The single question reads as question, header,
// options and multi_select, and its one option as label and description.
TEST(AgentMessageDecode, RecordsNestedInArrays) {
    const auto m = decode_agent(
        R"({"type":"approval_requested","id":"0123456789abcdef","session_id":"s","tool_name":"Bash",)"
        R"("title":"t","detail":"d","expires_at_ms":5,"questions":[["Q?","H",[["Yes","y"]],true]]})");
    const auto* request = m.get_if<AgentMessage::ApprovalRequested>();
    ASSERT_NE(request, nullptr);
    // Fatal, because the next lines index the first question.
    ASSERT_EQ(request->questions.size(), 1u);
    EXPECT_EQ(request->questions[0].options[0].label, "Yes");
    EXPECT_TRUE(request->questions[0].multi_select);

    // The questions come last and may be left off even in the array form, giving an empty list.
    // That is particular to this field: a welcome array that lacks its last value is refused.
    const auto without =
        decode_agent(R"(["approval_requested","0123456789abcdef","s","Bash","t","d",5])");
    ASSERT_TRUE(without.is<AgentMessage::ApprovalRequested>());
    EXPECT_TRUE(without.get_if<AgentMessage::ApprovalRequested>()->questions.empty());
}

TEST(AgentMessageDecode, OptionalMembersAndTypedValues) {
    // A missing optional member is the same as an unset one, so the result must equal a default
    // state with just muted changed.
    const auto media = decode_agent(R"({"type":"media","muted":true})");
    ASSERT_TRUE(media.is<AgentMessage::Media>());
    proto::MediaState only_muted;
    only_muted.muted = true;
    // The alternative derives from MediaState, and the cast makes the comparison use the plain
    // record.
    EXPECT_EQ(static_cast<const proto::MediaState&>(*media.get_if<AgentMessage::Media>()),
              only_muted);
    // An explicit null also means unset. Since muted is false by default, the whole message equals
    // a default Media.
    EXPECT_EQ(decode_agent(R"({"type":"media","muted":false,"playback":null})"),
              AgentMessage(AgentMessage::Media{}));

    // The texts a session may lack are left out here and have to come back empty, not as empty
    // strings.
    const auto session = decode_agent(
        R"({"type":"sessions","sessions":[{"id":"a","tool":"claude","title":"t","project":"p",)"
        R"("state":"idle","started_at_ms":1,"state_since_ms":2,"approvals_granted":0}]})");
    const auto* list = session.get_if<AgentMessage::Sessions>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->sessions.size(), 1u);
    EXPECT_FALSE(list->sessions[0].last_prompt);
    EXPECT_FALSE(list->sessions[0].permission_mode);

    // Float fields accept integers, so 12 reads as 12.0, while the reverse is refused. The byte
    // count is 2^64 - 1, the largest value of the field; a detour through a double would round it
    // up to 2^64 and lose it.
    const auto metrics = decode_agent(
        R"({"type":"metrics","cpu_percent":12,"per_core_percent":[1,2.5],"memory_used_bytes":1,)"
        R"("memory_total_bytes":18446744073709551615})");
    const auto* m = metrics.get_if<AgentMessage::Metrics>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cpu_percent, 12.0f);
    EXPECT_EQ(m->memory_total_bytes, std::numeric_limits<std::uint64_t>::max());

    // The data of a widget may be any JSON value, and null counts as present, although leaving the
    // member out is an error. The object has "b" before "a" to show that the order of members
    // survives decoding, which lets the output be compared with the input text.
    for (const char* data : {"null", "[1,2]", R"({"b":1,"a":{"x":[true]}})"}) {
        const auto w =
            decode_agent(std::string(R"({"type":"widget","key":"k","data":)") + data + "}");
        ASSERT_TRUE(w.is<AgentMessage::Widget>());
        EXPECT_EQ(vesk::proto::json::to_string(w.get_if<AgentMessage::Widget>()->data), data);
    }
    // A member given twice inside a JSON value keeps the later value at the first place.
    const auto dup = decode_agent(R"({"type":"widget","key":"k","data":{"a":1,"b":2,"a":3}})");
    EXPECT_EQ(vesk::proto::json::to_string(dup.get_if<AgentMessage::Widget>()->data),
              R"({"a":3,"b":2})");
}

TEST(AgentMessageEncode, WritesTheCompactForm) {
    struct Case {
        AgentMessage message;
        std::string text;
    };
    // No questions: the member is then left out of the text entirely. The copy below has one
    // question, so both forms are covered.
    proto::ApprovalRequest request{"0123456789abcdef", "s", "Bash", "Run", "ls", 42, {}};
    proto::ApprovalRequest asking = request;
    asking.questions = {{"Which?", "Pick", {{"A", "first"}}, false}};
    // The quote in the id must come out escaped. The two unset texts, last_reply and activity,
    // must be written as null and not left out, unlike empty questions.
    proto::AgentSession session{
        "a\"b",    "claude", "t",  "p",          proto::SessionState::waiting_approval,
        1,         2,        "hi", std::nullopt, std::nullopt,
        "default", 3};
    // Whole floats keep their ".0", and 0.1f must be written as 0.1, the shortest text for a
    // 32-bit float, rather than with the digits it gains as a double.
    proto::SystemMetrics metrics{12.5f, {1.0f, 0.1f}, 10, 20};
    const std::vector<Case> cases = {
        {AgentMessage::PairingRequired{}, R"({"type":"pairing_required"})"},
        {AgentMessage::Unknown{}, R"({"type":"unknown"})"},
        {AgentMessage::Welcome{mac_welcome()},
         R"({"type":"welcome","protocol_version":1,"encoding":"json","capabilities":[],"agent_name":"Mac","app_version":"1.0"})"},
        {AgentMessage::ApprovalRequested{request},
         R"({"type":"approval_requested","id":"0123456789abcdef","session_id":"s","tool_name":"Bash","title":"Run","detail":"ls","expires_at_ms":42})"},
        {AgentMessage::ApprovalRequested{asking},
         R"({"type":"approval_requested","id":"0123456789abcdef","session_id":"s","tool_name":"Bash","title":"Run","detail":"ls","expires_at_ms":42,"questions":[{"question":"Which?","header":"Pick","options":[{"label":"A","description":"first"}],"multi_select":false}]})"},
        {AgentMessage::Media{},
         R"({"type":"media","playback":null,"title":null,"artist":null,"album":null,"source_app":null,"duration_s":null,"elapsed_s":null,"elapsed_at_ms":null,"artwork_id":null,"volume":null,"muted":false})"},
        {AgentMessage::PromptResult{"s", true, std::nullopt},
         R"({"type":"prompt_result","session_id":"s","ok":true,"reason":null})"},
        {AgentMessage::History{"s", {}}, R"({"type":"history","session_id":"s","items":[]})"},
        {AgentMessage::Sessions{{{session}}},
         R"({"type":"sessions","sessions":[{"id":"a\"b","tool":"claude","title":"t","project":"p","state":"waiting_approval","started_at_ms":1,"state_since_ms":2,"last_prompt":"hi","last_reply":null,"activity":null,"permission_mode":"default","approvals_granted":3}]})"},
        {AgentMessage::Metrics{metrics},
         R"({"type":"metrics","cpu_percent":12.5,"per_core_percent":[1.0,0.1],"memory_used_bytes":10,"memory_total_bytes":20})"},
        {AgentMessage::Error{{proto::ErrorCode::not_paired, "device was removed on the Mac"}},
         R"({"type":"error","code":"not_paired","message":"device was removed on the Mac"})"},
        {AgentMessage::ApprovalResolved{"x", proto::ApprovalOutcome::answered_elsewhere},
         R"({"type":"approval_resolved","id":"x","outcome":"answered_elsewhere"})"},
    };
    // Each row is used twice: the message must give the text, and the text must give back an equal
    // message. A field that was dropped on both sides would still show up in the first check.
    for (const Case& c : cases) {
        EXPECT_EQ(proto::encode(c.message), c.text);
        EXPECT_EQ(decode_agent(c.text), c.message) << c.text;
    }
    // The session list as the phones' loops send it, without copying it into a message.
    for (const proto::SessionList& list :
         {proto::SessionList{}, proto::SessionList{{session, session}}}) {
        std::string viewed;
        // The view must produce the same bytes as the full message. The empty list and the list of
        // two cover the text with no separator and with one between the sessions.
        proto::encode(proto::SessionsView{list}, viewed);
        EXPECT_EQ(viewed, proto::encode(AgentMessage::Sessions{list}));
    }
    // Likewise the figures of a measurement.
    std::string viewed;
    proto::encode(proto::MetricsView{metrics}, viewed);
    EXPECT_EQ(viewed, proto::encode(AgentMessage::Metrics{metrics}));
    // A float that is not finite is written as null, which the reading side refuses.
    proto::SystemMetrics broken{std::numeric_limits<float>::quiet_NaN(), {}, 0, 0};
    const std::string text = proto::encode(AgentMessage(AgentMessage::Metrics{broken}));
    EXPECT_NE(text.find(R"("cpu_percent":null)"), std::string::npos);
    // Encoding reports no failure for such a value. It surfaces at the receiver, where null is not
    // accepted for a float field.
    EXPECT_FALSE(proto::decode_agent_message(text));
}

// Size in bytes of the complete message, envelope included, found by encoding it. This is the
// figure compared with MAX_FRAME, so the tests measure the real text and do not rely on an
// estimate.
std::size_t sessions_message_size(const proto::SessionList& list) {
    std::string text;
    proto::encode(proto::SessionsView{list}, text);
    return text.size();
}

// Builds a session whose prompt and reply each repeat the given character 2000 times. The
// character is passed as a string because it may take several bytes in UTF-8: "a" gives 2 * 2000 =
// 4000 bytes of text, a three-byte character 12000.
proto::AgentSession long_session(std::string id, std::string_view character) {
    proto::AgentSession session;
    session.id = std::move(id);
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += character;
    session.last_prompt = text;
    session.last_reply = text;
    return session;
}

TEST(SessionListFit, KeepsTheLeadingSessionsThatFitInOneFrame) {
    // 70 sessions with long prompts and replies, 25 of them in CJK: far more than one frame.
    proto::SessionList many;
    for (int i = 0; i < 70; ++i)
        many.sessions.push_back(long_session(std::to_string(i), i % 3 == 0 ? "\xe6\xbc\xa2" : "a"));
    proto::SessionList fitted = many;
    // Shortens the list in place and returns how many sessions it removed, so the untouched
    // original is kept for comparison.
    const std::size_t dropped = proto::fit_to_frame(fitted);
    // Fatal, like the next check, because the code below depends on both: at least one session
    // must have been dropped for the original to have a next one to add back, and the sizes must
    // add up for the comparison of the two lists to stay within the original.
    ASSERT_GT(dropped, 0u);
    ASSERT_EQ(fitted.sessions.size() + dropped, many.sessions.size());
    EXPECT_LE(sessions_message_size(fitted), proto::MAX_FRAME);
    // What remains is the unchanged beginning of the list: nothing is reordered, and no text
    // inside a session is shortened.
    EXPECT_TRUE(std::equal(fitted.sessions.begin(), fitted.sessions.end(), many.sessions.begin()));
    // Not one more would have fitted.
    fitted.sessions.push_back(many.sessions[fitted.sessions.size()]);
    // Together with the check above this makes the result the longest beginning that fits, and not
    // merely one that fits.
    EXPECT_GT(sessions_message_size(fitted), proto::MAX_FRAME);

    // The limit is inclusive: a list of exactly one frame stays whole, one byte more loses its
    // last session.
    proto::SessionList exact{{long_session("a", "a"), long_session("b", "b")}};
    // Has to be set before measuring. An unset activity is written as null and an empty one as two
    // quotes, so with the quotes already counted each added 'x' makes the message exactly one byte
    // longer.
    exact.sessions[1].activity = "";
    // Fills the gap up to the limit. The two sessions hold about 8000 bytes of text and must stay
    // below MAX_FRAME, since the subtraction is unsigned and would wrap around.
    exact.sessions[1].activity->append(proto::MAX_FRAME - sessions_message_size(exact), 'x');
    ASSERT_EQ(sessions_message_size(exact), proto::MAX_FRAME);
    // The call changes its argument, so it gets a copy; the original is made one byte longer
    // below.
    proto::SessionList whole = exact;
    EXPECT_EQ(proto::fit_to_frame(whole), 0u);
    EXPECT_EQ(whole, exact);
    exact.sessions[1].activity->push_back('x');
    EXPECT_EQ(proto::fit_to_frame(exact), 1u);
    // One byte too many costs the whole last session; its long activity is not trimmed to make
    // room.
    EXPECT_EQ(exact.sessions, std::vector<proto::AgentSession>{long_session("a", "a")});
}

TEST(ClientMessageDecode, AcceptsEveryForm) {
    const ClientMessage prompt = ClientMessage::SendPrompt{"s", "hello"};
    // The tag comes last, the fields are out of order and an unknown nested member stands between
    // them; none of this matters in the object form.
    EXPECT_EQ(decode_client(
                  R"({"text":"hello","session_id":"s","extra":{"a":[1]},"type":"send_prompt"})"),
              prompt);
    EXPECT_EQ(decode_client(R"(["send_prompt","s","hello"])"), prompt);
    // The answers may be missing at the end of the array, and are then unset.
    EXPECT_EQ(decode_client(R"(["approval_decision","id","allow"])"),
              ClientMessage(ClientMessage::ApprovalDecision{"id", proto::Decision::allow, {}}));
    // The decision uses the single-key object form, and null for the answers means the same as
    // leaving them out.
    EXPECT_EQ(
        decode_client(
            R"({"type":"approval_decision","id":"id","decision":{"deny":null},"answers":null})"),
        ClientMessage(ClientMessage::ApprovalDecision{"id", proto::Decision::deny, {}}));
    // A question answered twice keeps the later answer, "b". Repeating a key is tolerated inside
    // this map, whereas a repeated field of the message itself is refused.
    EXPECT_EQ(
        decode_client(
            R"({"type":"approval_decision","id":"i","decision":"allow","answers":{"Q":"a","Q":"b"}})"),
        ClientMessage(ClientMessage::ApprovalDecision{"i", proto::Decision::allow,
                                                      proto::Answers{{"Q", "b"}}}));
    // Missing and null both leave the argument unset in the object form. The array form needs the
    // element to be there, as the refusal test below shows.
    EXPECT_EQ(decode_client(R"({"type":"action","name":"sleep"})"),
              ClientMessage(ClientMessage::Action{"sleep", std::nullopt}));
    EXPECT_EQ(decode_client(R"({"type":"action","name":"sleep","arg":null})"),
              ClientMessage(ClientMessage::Action{"sleep", std::nullopt}));
    EXPECT_TRUE(decode_client(R"({"type":"unknown","x":1})").is<ClientMessage::Unknown>());
    EXPECT_TRUE(decode_client(R"({"type":"later","x":1})").is<ClientMessage::Unknown>());
    // The width and height are floating, so 10 and 2.5 are both accepted. The grid is given as an
    // array of its five values, and the page is the largest u32.
    EXPECT_EQ(
        decode_client(R"({"type":"mirror_frame","jpeg_base64":"AA==","width":10,"height":2.5,)"
                      R"("grid":[1,2,3,4,5],"page":4294967295})"),
        ClientMessage(ClientMessage::MirrorFrame{"AA==", 10, 2.5, {1, 2, 3, 4, 5}, 4294967295u}));
}

TEST(ClientMessageDecode, NestedTaggedFamilies) {
    struct Case {
        std::string text;
        ClientMessage expected;
    };
    using E = InputEvent;
    using M = MediaCommand;
    // The inner messages use "kind" as their tag and accept the object and array forms like the
    // outer ones. Their tag may also be a number that counts the variants from 0: with move,
    // button, click, scroll, text, key, the number 3 means scroll. An agent message refuses a
    // number as its type. Extra members are skipped here as well, such as the value given to
    // play_pause.
    const std::vector<Case> cases = {
        {R"({"type":"input","event":{"kind":"move","dx":1,"dy":-2.5}})",
         ClientMessage::Input{{E::Move{1, -2.5}}}},
        {R"({"type":"input","event":{"dx":1,"dy":2,"kind":3}})",
         ClientMessage::Input{{E::Scroll{1, 2}}}},
        {R"({"type":"input","event":["click","right",2]})",
         ClientMessage::Input{{E::Click{proto::MouseButton::right, 2}}}},
        {R"({"type":"input","event":{"kind":"button","button":{"right":null},"down":true}})",
         ClientMessage::Input{{E::Button{proto::MouseButton::right, true}}}},
        {R"({"type":"input","event":{"kind":"key","key":"a","modifiers":[]}})",
         ClientMessage::Input{{E::Key{"a", {}}}}},
        {R"({"type":"media_command","command":{"kind":"play_pause","value":9}})",
         ClientMessage::MediaCommand{{M::PlayPause{}}}},
        {R"({"type":"media_command","command":["next"]})",
         ClientMessage::MediaCommand{{M::Next{}}}},
        {R"({"type":"media_command","command":{"kind":5,"value":0.5}})",
         ClientMessage::MediaCommand{{M::SetVolume{0.5f}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_client(c.text), c.expected) << c.text;
}

TEST(ClientMessageDecode, RefusesWithTheReadersWords) {
    // An error inside a nested event or command is still reported at the end of the outer message.
    // A numeric kind must lie from 0 to 5 for input events, so 6 is the first one refused. A click
    // count is a u8: 256 is out of range and 1.0 is of the wrong class, even though is_valid() has
    // a much tighter bound. An empty list of modifiers must be written out, since a key event
    // without the member is an error.
    expect_client_failures({
        {R"({"type":"approval_decision","id":"a","id":"b","decision":"allow"})",
         "duplicate field `id`"},
        {R"(["action","sleep"])",
         "invalid length 1, expected struct variant ClientMessage::Action with 2 elements"},
        {R"({"type":"input","event":{"kind":"wiggle"}})",
         "unknown variant `wiggle`, expected one of `move`, `button`, `click`, `scroll`, `text`, "
         "`key`"},
        {R"({"type":"input","event":{"kind":6}})",
         "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {R"({"type":"input","event":{"dx":1}})", "missing field `kind`"},
        {R"({"type":"input","event":[]})", "missing field `kind`"},
        {R"({"type":"input","event":5})",
         "invalid type: integer `5`, expected internally tagged enum InputEvent"},
        {R"({"type":"input","event":{"kind":"button","button":"Left","down":true}})",
         "unknown variant `Left`, expected `left` or `right`"},
        {R"({"type":"input","event":{"kind":"button","button":{},"down":true}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"input","event":{"kind":"click","button":"left","count":256}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"type":"input","event":{"kind":"click","button":"left","count":1.0}})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"type":"input","event":{"kind":"move","dx":null,"dy":0}})",
         "invalid type: null, expected f64"},
        {R"({"type":"input","event":{"kind":"key","key":"a"}})", "missing field `modifiers`"},
        {R"({"type":"media_command","command":{"kind":"set_volume","value":"1"}})",
         "invalid type: string \"1\", expected f32"},
        {R"({"type":"media_command","command":["next",1]})",
         "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"mirror_frame","jpeg_base64":"","width":1,"height":1,"grid":[1,2,3,4],"page":0})",
         "invalid length 4, expected struct MirrorGrid with 5 elements"},
        {R"({"type":"mirror_frame","jpeg_base64":"","width":1,"height":1,"grid":[1,2,3,4,5],"page":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"approval_decision","id":"a","decision":"allow","answers":{"q":["a"]}})",
         "invalid type: sequence, expected a string"},
        {R"({"type":"approval_decision","id":"a","decision":"allow","answers":[]})",
         "invalid type: sequence, expected a map"},
        {R"({"type":"hello","min_protocol_version":1,"max_protocol_version":1,"encodings":["json"],)"
         R"("capabilities":[5],"device_name":"p","app_version":"1"})",
         "invalid type: integer `5`, expected struct Capability"},
    });
}

TEST(ClientMessageEncode, WritesTheCompactForm) {
    struct Case {
        ClientMessage message;
        std::string text;
    };
    // Unset answers are left out, but an unset action argument is written as null, so the two
    // optional members differ on the wire. The answers are written sorted by the bytes of their
    // keys, whatever the order they were given in: "B" comes before "a" and "b" because capitals
    // have smaller codes. The volume 0.3f is written as 0.3, the shortest text for a 32-bit float.
    const std::vector<Case> cases = {
        {ClientMessage::ApprovalDecision{"i", proto::Decision::allow, std::nullopt},
         R"({"type":"approval_decision","id":"i","decision":"allow"})"},
        {ClientMessage::ApprovalDecision{"i", proto::Decision::allow,
                                         proto::Answers{{"b", "2"}, {"B", "3"}, {"a", "1"}}},
         R"({"type":"approval_decision","id":"i","decision":"allow","answers":{"B":"3","a":"1","b":"2"}})"},
        {ClientMessage::Action{"sleep", std::nullopt},
         R"({"type":"action","name":"sleep","arg":null})"},
        {ClientMessage::Input{{InputEvent::Key{"k", {}}}},
         R"({"type":"input","event":{"kind":"key","key":"k","modifiers":[]}})"},
        {ClientMessage::MediaCommand{{MediaCommand::SetVolume{0.3f}}},
         R"({"type":"media_command","command":{"kind":"set_volume","value":0.3}})"},
        {ClientMessage::MediaCommand{{MediaCommand::ToggleMute{}}},
         R"({"type":"media_command","command":{"kind":"toggle_mute"}})"},
        {ClientMessage::Hello{{1, 1, {proto::Encoding::json}, {}, "Phone", "2.0"}},
         R"({"type":"hello","min_protocol_version":1,"max_protocol_version":1,"encodings":["json"],"capabilities":[],"device_name":"Phone","app_version":"2.0"})"},
        {ClientMessage::Unknown{}, R"({"type":"unknown"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proto::encode(c.message), c.text);
        EXPECT_EQ(decode_client(c.text), c.message) << c.text;
    }
    // A move whose motion is not finite goes out as null and is refused by the agent.
    const std::string text = proto::encode(ClientMessage(
        ClientMessage::Input{{InputEvent::Move{std::numeric_limits<double>::infinity(), 0}}}));
    // Only the infinite part turns into null; the whole number beside it keeps its ".0".
    EXPECT_EQ(text, R"({"type":"input","event":{"kind":"move","dx":null,"dy":0.0}})");
    EXPECT_FALSE(proto::decode_client_message(text));
}

TEST(InputEvent, IsValidWithinItsBounds) {
    struct Case {
        InputEvent event;
        bool valid;
    };
    using E = InputEvent;
    // JSON has no way to write these two values, so they cannot arrive in a decoded event. The
    // events are built directly to test is_valid() on its own.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string three_bytes = "\xE2\x82\xAC";
    std::string eighty_six;
    // 86 is the smallest number of three-byte characters that goes past 256 bytes: 85 give 255, 86
    // give 258. A check that counted characters would accept this text.
    for (int i = 0; i < 86; ++i)
        eighty_six += three_bytes;
    // Limits are tested on both sides of the edge. Motion may reach 4000 in either direction, a
    // click count runs from 1 to 3, a text from 1 to 256 bytes and a key name from 1 to 16. At
    // most four modifiers are allowed; repeats are accepted but count towards the four, and names
    // must match exactly, so "Cmd" is refused.
    const std::vector<Case> cases = {
        {{E::Move{4000.0, -4000.0}}, true},
        {{E::Move{4000.5, 0}}, false},
        {{E::Scroll{0, -4000.5}}, false},
        {{E::Move{nan, 0}}, false},
        {{E::Scroll{inf, 0}}, false},
        {{E::Button{proto::MouseButton::right, false}}, true},
        {{E::Click{proto::MouseButton::left, 0}}, false},
        {{E::Click{proto::MouseButton::left, 1}}, true},
        {{E::Click{proto::MouseButton::left, 3}}, true},
        {{E::Click{proto::MouseButton::left, 4}}, false},
        {{E::Text{std::string(256, 'a')}}, true},
        {{E::Text{std::string(257, 'a')}}, false},
        {{E::Text{eighty_six}}, false},  // 258 bytes in 86 characters
        {{E::Text{""}}, false},
        {{E::Key{std::string(16, 'k'), {"cmd", "cmd", "shift", "alt"}}}, true},
        {{E::Key{"k", {}}}, true},
        {{E::Key{std::string(17, 'k'), {}}}, false},
        {{E::Key{"", {}}}, false},
        {{E::Key{"k", {"cmd", "alt", "ctrl", "shift", "cmd"}}}, false},
        {{E::Key{"k", {"Cmd"}}}, false},
        {{E::Key{"k", {"fn"}}}, false},
        {{E::Key{"k", {""}}}, false},
    };
    // The position in the table, counted from 0, is printed to tell which row failed, since a bare
    // true or false would not.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].event.is_valid(), cases[i].valid) << "case " << i;
    }
}

}  // namespace

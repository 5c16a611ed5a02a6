/*
 * Checks the JSON form of QrPayload both ways: the exact text that to_json() writes, the forms
 * that from_json() accepts, and the error it gives for the rest. sample() and sample_text are the
 * same payload as a value and as text, and the writing and reading tests compare against that
 * pair, so a change to one needs the same change to the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk/proto/qr.hpp>

namespace proto = vesk::proto;
using proto::ProtoError;
using proto::QrPayload;

namespace {

QrPayload sample() {
    QrPayload p;
    p.instance = "brindlex-1a2b3c4d";
    p.spki = std::string(64, 'a');
    p.hosts = {"192.168.1.10", "10.0.0.3"};
    p.port = 51234;
    p.token = std::string(32, 'f');
    return p;
}

const std::string sample_text = R"({"v":1,"instance":"brindlex-1a2b3c4d","spki":")" +
                                std::string(64, 'a') +
                                R"(","hosts":["192.168.1.10","10.0.0.3"],"port":51234,"token":")" +
                                std::string(32, 'f') + R"("})";

TEST(QrPayload, WritesCompactMembersInOrder) {
    EXPECT_EQ(sample().to_json(), sample_text);
}

TEST(QrPayload, RoundTripsAnyText) {
    QrPayload p = sample();
    // The space after \x7f is needed: a hex escape takes every hex digit that follows, so it would
    // swallow the "ca" of the next word.
    p.instance = "quote\" back\\slash /solidus \x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80";
    p.hosts.clear();
    const std::string text = p.to_json();
    // An empty list is still written as a member, not left out.
    EXPECT_NE(text.find(R"("hosts":[])"), std::string::npos);
    // The raw literal keeps its backslashes, so this looks for the escapes themselves, not for the
    // two control bytes.
    EXPECT_NE(text.find(R"(\u0001\u001f)"), std::string::npos);
    const auto back = QrPayload::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p);
}

TEST(QrPayload, ReadsOtherAcceptedForms) {
    // Members may come in any order, and an unknown one is skipped together with all that is
    // nested in it.
    const std::string reversed =
        R"({"token":")" + std::string(32, 'f') +
        R"(","port":51234,"hosts":["192.168.1.10","10.0.0.3"],"spki":")" + std::string(64, 'a') +
        R"(","instance":"brindlex-1a2b3c4d","v":1,"extra":{"a":[1,{"b":null}]}})";
    // An array gives the values by position, in the order in which to_json() writes the members.
    const std::string array = R"([1,"brindlex-1a2b3c4d",")" + std::string(64, 'a') +
                              R"(",["192.168.1.10","10.0.0.3"],51234,")" + std::string(32, 'f') +
                              R"("])";
    for (const std::string& text : {reversed, array, " \n\t" + sample_text + "\r\n "}) {
        const auto p = QrPayload::from_json(text);
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_EQ(*p, sample());
    }
    // Meaning is the caller's to check: any pin, any token, port 0.
    const auto loose = QrPayload::from_json(
        R"({"v":1,"instance":"","spki":"xyz","hosts":[],"port":0,"token":"t"})");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->port, 0);
}

TEST(QrPayload, RefusesWhatIsNotAPayload) {
    struct Case {
        std::string text;
        std::string message;  // the start of the error's text
    };
    // Has neither braces nor `v`, so that each case can put its own version in front and its own
    // ending behind.
    const std::string members = R"("instance":"i","spki":"s","hosts":[],"port":1,"token":"t")";
    const std::vector<Case> cases = {
        {"not json", "json: expected ident"},
        {R"("payload")", "json: invalid type: string \"payload\", expected struct QrPayload"},
        {"42", "json: invalid type: integer `42`, expected struct QrPayload"},
        {R"({"v":1,"instance":"i"})", "json: missing field `spki`"},
        {R"({"v":1,"v":1,)" + members + "}", "json: duplicate field `v`"},
        {R"({"v":1,)" + members + ",}", "json: trailing comma"},
        {R"([1,"i","s",[],1])",
         "json: invalid length 5, expected struct QrPayload with 6 elements"},
        {R"([1,"i","s",[],1,"t","x"])", "json: trailing characters"},
        {R"({"v":1.0,)" + members + "}", "json: invalid type: floating point `1.0`, expected u32"},
        {R"({"v":"1",)" + members + "}", "json: invalid type: string \"1\", expected u32"},
        {R"({"v":-1,)" + members + "}", "json: invalid value: integer `-1`, expected u32"},
        {R"({"v":null,)" + members + "}", "json: invalid type: null, expected u32"},
        {R"({"v":1,"instance":"i","spki":"s","hosts":[],"port":65536,"token":"t"})",
         "json: invalid value: integer `65536`, expected u16"},
        {R"({"v":1,"instance":"i","spki":"s","hosts":[1],"port":1,"token":"t"})",
         "json: invalid type: integer `1`, expected a string"},
        {R"({"v":1,"instance":null,"spki":"s","hosts":[],"port":1,"token":"t"})",
         "json: invalid type: null, expected a string"},
        // Decoding comes before the version check.
        {R"({"v":2,"instance":"i","spki":"s","hosts":[],"port":1})", "json: missing field `token`"},
        {R"({"v":2,)" + members + "}", "unsupported QR payload version 2"},
        {sample_text + "\nmore", "json: trailing characters at line 2 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = QrPayload::from_json(c.text);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message().substr(0, c.message.size()), c.message)
            << p.error().message();
    }
    // The loop matches text only; this compares the whole error value.
    EXPECT_EQ(QrPayload::from_json(R"({"v":2,)" + members + "}").error(),
              ProtoError::unsupported_qr_version(2));
    // 65535 is the largest u16, one below the port refused above.
    EXPECT_TRUE(QrPayload::from_json(
        R"({"v":1,"instance":"i","spki":"s","hosts":[],"port":65535,"token":"t"})"));
}

}  // namespace

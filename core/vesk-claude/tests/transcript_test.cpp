/*
 * Checks how a chat history is drawn from a JSON Lines transcript and how the hub picks the file
 * it comes from. Small builders make transcript lines of known text and size; the history tests
 * write them to a temporary file and compare the items read back with a list worked out beside
 * them. The single-line reader is held against a second, plainer implementation built on the JSON
 * tree, over real lines, odd values and random edits. The last group lays out a projects folder on
 * disk, registers sessions straight in the hub's state, and checks which path comes back and that
 * reading goes through what was opened.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/claude/transcript.hpp>
#include <vesk/proto/json.hpp>
#include <vesk_test_data.hpp>

#include "transcript_line.hpp"

#include "hook_fixtures.hpp"
#include "hub_test_access.hpp"

namespace claude = vesk::agent::claude;
namespace transcript = vesk::agent::claude::transcript;
namespace json = vesk::proto::json;
namespace fs = std::filesystem;
using vesk::proto::HistoryItem;
using vesk::proto::HistoryRole;

namespace {

using hook_fixtures::read_text;
using hook_fixtures::TempDir;
using hook_fixtures::write_text;

// Goes through the project's own JSON writer, so a text with quotes, line feeds or control
// characters still makes a valid line. The quotes around the text are part of the result.
std::string quoted(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

// Lines in the shape Claude Code writes them, with the members around the message that a real
// transcript carries.
std::string user_line(std::string_view text) {
    // The text is escaped by quoted(), so the line feed added at the end is the only raw one and
    // one call is exactly one line. Apart from the escaped text the line takes 111 bytes, its two
    // quotes and the line feed included.
    return R"({"parentUuid":null,"isSidechain":false,"type":"user","message":{"role":"user",)"
           R"("content":)" +
           quoted(text) + R"(},"uuid":"51096ea3"})" + "\n";
}

// Here "message" stands before the outer "type", and the message has a "type" of its own with the
// value "message". A reader that took the first "type" it met, at whatever depth, would drop these
// lines.
std::string assistant_line(std::string_view text) {
    return R"({"parentUuid":"51096ea3","isSidechain":false,"message":{"id":"msg_01",)"
           R"("type":"message","role":"assistant","content":[{"type":"text","text":)" +
           quoted(text) + R"(}]},"type":"assistant","uuid":"a1"})" + "\n";
}

// A tool result of exactly `size` bytes, line feed included: a line that shows no text.
std::string filler_line(std::size_t size) {
    // The fixed parts take 109 bytes in front and 6 behind, so size must be at least 115: the
    // subtraction below is unsigned and would wrap round to a huge count. filler_line(300) holds
    // 185 x's.
    const std::string head =
        R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01",)"
        R"("type":"tool_result","content":")";
    const std::string tail = "\"}]}}\n";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

HistoryItem user(std::string text) {
    return {HistoryRole::user, std::move(text)};
}
HistoryItem assistant(std::string text) {
    return {HistoryRole::assistant, std::move(text)};
}

// The unit may be more than one byte, so n counts characters when the unit is one UTF-8 character:
// repeat("\xC3\xA9", 3) is 6 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

const fs::path DATA = fs::path(VESK_TEST_DATA_DIR) / "claude-code";

// --- History ---

class ReadHistoryTest : public ::testing::Test {
  protected:
    // Every call goes through the same file_, so a case sees only its own content and the cases of
    // a table can stand in any order.
    std::vector<HistoryItem> history_of(std::string_view content) {
        write_text(file_, content);
        return transcript::read_history(file_);
    }

    // Must stay above file_, whose initializer asks it for its path: members are initialized in
    // the order they are declared.
    TempDir dir_;
    fs::path file_ = dir_.path() / "session.jsonl";
};

TEST_F(ReadHistoryTest, ReadsClaudeCodeTranscripts) {
    // Meta, side-chain, summary and snapshot lines, thinking, tool calls and results, an injected
    // command and an unfinished last line are all left out; the two replies of one turn join.
    EXPECT_EQ(
        transcript::read_history(DATA / "transcripts/7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11.jsonl"),
        (std::vector<HistoryItem>{
            user("Add a unit test for the cart total with a 10% discount and run the suite"),
            assistant("I'll look at the cart module first.\n\nThe function takes a discount "
                      "fraction. I'll add a test:\n\n```ts\nexpect(total([{ price: 100 }], "
                      "0.1)).toBe(90);\n```\nRunning the suite now."),
            user("Also cover stacked discounts \xE2\x80\x94 \"10% then 5 off\" \xC3\xA9t\xC3\xA9 "
                 "\xF0\x9F\x98\x80"),
            assistant("I added test/cart.test.ts covering a 10% discount and stacked discounts. "
                      "All 42 tests pass."),
        }));
    // A whole turn of a real Claude Code: a prompt, a tool call that needed permission, its
    // result, the reply, among some thirty lines of other kinds.
    EXPECT_EQ(transcript::read_history(
                  DATA / "real-2.1.348/transcripts/91c88839-610f-4340-820d-5363bef3f300.jsonl"),
              (std::vector<HistoryItem>{user("Please remove the build folder"),
                                        assistant("Done: the command ran.")}));
}

// Each case is a whole file and the whole list expected from it, so a line that wrongly shows up
// fails the case just as a missing one does.
TEST_F(ReadHistoryTest, KeepsOnlyLinesThatShowAMessage) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<HistoryItem> expected;
    };
    // An assistant line without any text. Placed between two replies it must neither appear nor
    // keep them from joining.
    const std::string tool_use =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Bash",)"
        R"("input":{"command":"ls"}}]}})"
        "\n";
    // In the carriage return case, insert() puts "\r" just before the line feed of an otherwise
    // good line, and substr(0, 40) stops in the middle of the members before the message. In the
    // UTF-8 case, C3 before "!" is one broken part, F0 9F 98 before "x" is one as well although it
    // has three bytes, and C0, AF and FF count singly: five replacement characters in all.
    const std::vector<Case> cases = {
        {"flags count only as booleans",
         R"({"type":"user","isMeta":"true","isSidechain":1,"message":{"content":"kept"}})"
         "\n"
         R"({"type":"user","isSidechain":true,"message":{"content":"side"}})"
         "\n"
         R"({"type":"assistant","isMeta":true,"message":{"content":"meta"}})"
         "\n",
         {user("kept")}},
        {"other types and shapes",
         R"({"type":"system","message":{"content":"s"}})"
         "\n"
         R"({"type":"user","message":{"content":null}})"
         "\n"
         R"({"type":"user","message":"text"})"
         "\n"
         R"({"type":"user","content":"no message"})"
         "\n"
         R"(["type","user"])"
         "\n"
         R"({"type":"assistant","message":{"content":[{"type":"text","text":5},"text",)"
         R"({"text":"no type"},{"type":"text","text":"kept"}]}})"
         "\n",
         {assistant("kept")}},
        {"text blocks join with a line feed, in any member order",
         R"({"message":{"content":[{"text":"one","type":"text"},{"type":"image"},)"
         R"({"type":"text","text":"two"}]},"type":"user"})"
         "\n",
         {user("one\ntwo")}},
        {"trimmed, and nothing left is no message",
         user_line(" \t\n  padded \xE3\x80\x80\xC2\xA0\n") + user_line(" \xE2\x80\xA8 ") +
             assistant_line("\n\n"),
         {user("padded")}},
        {"a user text that begins with a tag, after blanks too",
         user_line("<command-name>/clear</command-name>") + user_line("  <system-reminder>") +
             user_line("a <b> tag inside") + assistant_line("<b>bold</b> reply"),
         {user("a <b> tag inside"), assistant("<b>bold</b> reply")}},
        {"replies join across tool calls and skipped lines, not across a prompt",
         assistant_line("first") + tool_use + filler_line(300) + user_line("<injected>") +
             assistant_line("second") + user_line("next") + assistant_line("third"),
         {assistant("first\n\nsecond"), user("next"), assistant("third")}},
        {"line ends with a carriage return and lines that do not parse",
         "\r\n" + user_line("crlf").insert(user_line("crlf").size() - 1, "\r") +
             R"({"type":"user","message":{"content":"trailing comma"},})"
             "\n"
             R"({"type":"user","message":{"content":"two values"}} {})"
             "\n" +
             user_line("last, unfinished").substr(0, 40),
         {user("crlf")}},
        {"the last of a member given twice counts",
         R"({"type":"assistant","type":"user","isMeta":true,"isMeta":false,)"
         R"("message":{"content":"first"},"message":{"content":"second","content":"third"}})"
         "\n",
         {user("third")}},
        {"escapes in names and values",
         R"({"\u0074ype":"us\u0065r","message":{"content":"caf\u00e9 \ud83d\ude00 \"q\" \\"}})"
         "\n",
         {user("caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\")}},
        {"invalid UTF-8 becomes U+FFFD, one for each broken part",
         R"({"type":"user","message":{"content":"caf)"
         "\xC3!\xF0\x9F\x98x\xC0\xAF\xFF"
         R"("}})"
         "\n",
         {user("caf\xEF\xBF\xBD!\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure; the name tells which
    // one failed.
    for (const Case& c : cases) {
        EXPECT_EQ(history_of(c.content), c.expected) << c.name;
    }
}

// Three limits act together here: 40 items, 12,000 characters for one text, and a budget in bytes
// of the written-out form. An item costs its escaped text, 2 quotes and 32 more. The budget
// follows from the exact-fit case: 15 * 12,029 + 3,885 = 184,320.
TEST_F(ReadHistoryTest, KeepsTheNewestItemsWithinCountLengthAndBudget) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<HistoryItem> expected;
    };
    std::vector<Case> cases;
    {
        Case c{"45 alternating items: the 40 newest", "", {}};
        // The roles alternate because neighbouring replies join into one item; 45 assistant lines
        // in a row would give a single one. Items 0 to 4 are the ones that drop out.
        for (int i = 0; i < 45; ++i) {
            const std::string text = "item " + std::to_string(i);
            c.content += i % 2 == 0 ? user_line(text) : assistant_line(text);
            if (i >= 5)
                c.expected.push_back(i % 2 == 0 ? user(text) : assistant(text));
        }
        cases.push_back(std::move(c));
    }
    // The limit counts characters, not bytes: 12,001 times a two-byte letter loses one letter, not
    // half of the text. Exactly 12,000 characters stay as they are, and the ellipsis is added only
    // where something was cut.
    cases.push_back(
        {"texts cut at 12,000 characters",
         assistant_line(std::string(12'001, 'a')) + user_line(std::string(12'000, 'u')) +
             assistant_line(repeat("\xC3\xA9", 12'001)),
         {assistant(std::string(12'000, 'a') + "\xE2\x80\xA6"), user(std::string(12'000, 'u')),
          assistant(repeat("\xC3\xA9", 12'000) + "\xE2\x80\xA6")}});
    {
        // Each costs 12,003 bytes of text, 2 quotes and 32: only 15 fit.
        Case c{"long items within the budget", "", {}};
        // The cut text is a digit, 11,999 x's and a three-byte ellipsis. Fifteen such items cost
        // 15 * 12,037 = 180,555 bytes; a sixteenth would make 192,592 and pass the budget, so
        // items 5 to 19 remain. The leading digit tells neighbours apart, so a list shifted by one
        // does not compare equal.
        for (int i = 0; i < 20; ++i) {
            const std::string text = std::to_string(i % 10) + std::string(12'500, 'x');
            c.content += user_line(text);
            if (i >= 5)
                c.expected.push_back(user(text.substr(0, 12'000) + "\xE2\x80\xA6"));
        }
        cases.push_back(std::move(c));
    }
    // Both cases share the same 15 newer items and differ only in the length of the oldest one, so
    // that one character alone decides whether it is kept.
    for (const std::size_t oldest : {std::size_t{3851}, std::size_t{3852}}) {
        // 15 texts of a digit and 1,999 control characters, each written as 6 bytes: 12,029
        // apiece. An oldest item of 3,851 characters costs 3,885 and fills the budget exactly;
        // one character more does not fit.
        Case c{oldest == 3851 ? "escapes count; a sum equal to the budget fits"
                              : "one byte over the budget",
               user_line(std::string(oldest, 'o')),
               {}};
        // At 3,852 characters the oldest item is left out whole; it is not shortened to fit.
        if (oldest == 3851)
            c.expected.push_back(user(std::string(oldest, 'o')));
        for (int i = 0; i < 15; ++i) {
            // 1 + 1,999 * 6 = 11,995 bytes once escaped, plus 34 makes the 12,029. The text itself
            // has just 2,000 characters, so the limit on length plays no part.
            const std::string text = std::to_string(i % 10) + std::string(1999, '\x01');
            c.content += user_line(text);
            c.expected.push_back(user(text));
        }
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        EXPECT_EQ(history_of(c.content), c.expected) << c.name;
    }
}

// The expected list has 30 + 1 + 1 + 8 = 40 items, exactly as many as a history may hold. One more
// item in the file would push out the oldest and the comparison would no longer show that the
// start was read.
TEST_F(ReadHistoryTest, GrowsTheWindowWhileItFindsTooFew) {
    // 3 MiB: 30 items at the start, tool output, and 8 items at the end. Two prompts straddle the
    // first and second window's starts. The 1 MiB window holds only 8 items, the 2 MiB one 9, the
    // 4 MiB one covers the file: each item exactly once, in file order.
    constexpr std::size_t SIZE = 3 << 20;
    constexpr std::size_t MIB = 1 << 20;
    std::string content;
    std::vector<HistoryItem> expected;
    for (int i = 0; i < 30; ++i) {
        content += user_line("early " + std::to_string(i));
        expected.push_back(user("early " + std::to_string(i)));
    }
    // Built first because its size decides where it has to start for the file to end at exactly
    // SIZE.
    std::string tail;
    for (int i = 0; i < 8; ++i) {
        tail += user_line("late " + std::to_string(i));
    }
    // Each of these lines is 2,124 bytes long. Starting 1,000 bytes before a boundary it ends
    // 1,124 bytes after it, so a window that starts at the boundary sees only its broken second
    // half.
    const std::string straddling_2 = user_line("across 2 MiB " + std::string(2000, 'b'));
    const std::string straddling_1 = user_line("across 1 MiB " + std::string(2000, 'a'));
    // Where each straddling line starts: 1,000 bytes before its boundary.
    const std::size_t at_2 = SIZE - 2 * MIB - 1000;
    const std::size_t at_1 = SIZE - MIB - 1000;
    // Fills up in steps and leaves between 1 and 100,000 bytes for the last filler, which brings
    // the content to the exact offset. When texts or offsets change, that rest must still be at
    // least the 115 bytes filler_line needs.
    while (content.size() + 100'000 < at_2)
        content += filler_line(100'000);
    content += filler_line(at_2 - content.size());
    content += straddling_2;
    expected.push_back(user("across 2 MiB " + std::string(2000, 'b')));
    while (content.size() + 100'000 < at_1)
        content += filler_line(100'000);
    content += filler_line(at_1 - content.size());
    content += straddling_1;
    expected.push_back(user("across 1 MiB " + std::string(2000, 'a')));
    // Counted from the end, since the windows are too: the last byte of the tail has to be the
    // last byte of the file.
    const std::size_t tail_at = SIZE - tail.size();
    while (content.size() + 100'000 < tail_at)
        content += filler_line(100'000);
    content += filler_line(tail_at - content.size());
    content += tail;
    for (int i = 0; i < 8; ++i)
        expected.push_back(user("late " + std::to_string(i)));
    // The boundaries were computed from SIZE. With any other length the two long lines would not
    // lie across the window starts and the comparison below could pass without testing that.
    ASSERT_EQ(content.size(), SIZE);

    EXPECT_EQ(history_of(content), expected);
}

TEST_F(ReadHistoryTest, StopsAtTheLargestWindow) {
    // The early items lie more than 32 MiB before the end and are never read.
    std::string content = user_line("too early") + assistant_line("also too early");
    // Adds 1 MiB at a time until the file has passed 33 MiB, so a window of 32 MiB starts inside
    // the filler, well behind the two early items.
    while (content.size() < (std::size_t{33} << 20))
        content += filler_line(1 << 20);
    content += user_line("recent") + assistant_line("reply");
    EXPECT_EQ(history_of(content), (std::vector<HistoryItem>{user("recent"), assistant("reply")}));
}

TEST_F(ReadHistoryTest, ALastLineLongerThanTheWindow) {
    // A window that holds no line feed before its end holds no line; the larger one reads the
    // long line whole.
    const std::string before = user_line("prompt") + assistant_line("short reply");
    // 1,500,000 characters are more than the 1,048,576 bytes of the first window but fit in the
    // second.
    const std::string long_reply = assistant_line(std::string(1'500'000, 'r'));
    // The two replies join before the text is cut: "short reply" and the blank line take 13
    // characters, which leaves 11,987 of the 12,000 for the long one.
    EXPECT_EQ(history_of(before + long_reply),
              (std::vector<HistoryItem>{
                  user("prompt"),
                  assistant("short reply\n\n" + std::string(11'987, 'r') + "\xE2\x80\xA6")}));
    // Still being written: no line feed at all in the first window, and the line never parses.
    EXPECT_EQ(history_of(before + long_reply.substr(0, long_reply.size() - 3)),
              (std::vector<HistoryItem>{user("prompt"), assistant("short reply")}));
}

TEST_F(ReadHistoryTest, UnreadableFilesGiveAnEmptyList) {
    EXPECT_TRUE(transcript::read_history(dir_.path() / "missing.jsonl").empty());
    // A folder exists and has a path like any other, but it is no file to read a history from.
    EXPECT_TRUE(transcript::read_history(dir_.path()).empty());
    EXPECT_TRUE(history_of("").empty());
}

// --- One line, against the strict JSON reader ---

// What the line reader must give, built from proto::json's tree. Texts in this test have no
// white space outside ASCII at their ends.
std::optional<transcript::Message> reference(std::string_view line) {
    // Parses the whole line before looking at any member, so an error behind the message refuses
    // the line as well. The reader under test has to agree, even when it has already seen the text
    // it wants.
    const auto parsed = json::parse(line);
    if (!parsed)
        return std::nullopt;
    // A flag counts only when it is a JSON true: the string "true" or the number 1 leaves the line
    // in.
    const auto is_true = [&](const char* name) {
        const json::Value* v = claude::hub::member(*parsed, name);
        return v != nullptr && v->is_bool() && v->as_bool();
    };
    if (is_true("isMeta") || is_true("isSidechain"))
        return std::nullopt;
    const auto type = claude::hub::str_field(*parsed, "type");
    if (!type || (*type != "user" && *type != "assistant"))
        return std::nullopt;
    const json::Value* message = claude::hub::member(*parsed, "message");
    const json::Value* content = message ? claude::hub::member(*message, "content") : nullptr;
    if (content == nullptr || !(content->is_string() || content->is_array()))
        return std::nullopt;
    std::string text;
    if (content->is_string()) {
        text = content->as_string();
    } else {
        // The separator goes in front of each text block after the first, and blocks passed over
        // add none: "one", an image and "two" give "one\ntwo".
        bool first = true;
        for (const json::Value& block : content->as_array()) {
            const auto block_text = claude::hub::str_field(block, "text");
            if (claude::hub::str_field(block, "type") != "text" || !block_text)
                continue;
            if (!first)
                text += '\n';
            first = false;
            text += *block_text;
        }
    }
    // The early return for a text of nothing but blanks also guarantees that the backward search
    // below finds a character. For " hi " begin is 1 and the last one is at 2, so 2 characters are
    // kept.
    const auto begin = text.find_first_not_of(" \t\n\v\f\r");
    if (begin == std::string::npos)
        return std::nullopt;
    text = text.substr(begin, text.find_last_not_of(" \t\n\v\f\r") - begin + 1);
    const auto role = *type == "user" ? HistoryRole::user : HistoryRole::assistant;
    // Has to come after the trimming: only then is front() certain to exist, and only then is a
    // tag behind leading blanks recognized. A reply may begin with "<".
    if (role == HistoryRole::user && text.front() == '<')
        return std::nullopt;
    return transcript::Message{role, text};
}

// getline takes off the line feed but leaves a carriage return in place, and it also returns a
// last line that has no line feed.
std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(TranscriptLine, AcceptsExactlyWhatTheStrictReaderAccepts) {
    std::vector<std::string> corpus =
        lines_of(DATA / "transcripts/7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11.jsonl");
    for (std::string& line :
         lines_of(DATA / "real-2.1.348/transcripts/91c88839-610f-4340-820d-5363bef3f300.jsonl")) {
        corpus.push_back(std::move(line));
    }
    // Values placed beside a message, so that only the line's validity decides.
    const std::vector<std::string> values = {
        "0",
        "-0",
        "01",
        "-",
        "1.",
        ".5",
        "1e5",
        "1E+5",
        "1e",
        "-1.5e-3",
        "1e400",
        "-1e400",
        "1e-400",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        std::string(400, '9'),
        "0." + std::string(400, '0') + "1",
        "true",
        "tru",
        "nul",
        "null",
        "falsey",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83d\\u0041\"",
        "\"\\u12g4\"",
        "\"\\x\"",
        "\"\\/\"",
        "\"tab\there\"",
        "\"nul\x01\"",
        "\"\x7f\"",
        "[1 2]",
        "[1,]",
        "[,]",
        "{,}",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "[]",
        "{}",
        "[[[]]]",
        "\"unterminated",
        "[\"a\",{\"b\":[null]}]",
        std::string(125, '[') + std::string(125, ']'),
        std::string(126, '[') + std::string(126, ']'),
        std::string(127, '[') + std::string(127, ']'),
        std::string(126, '[') + std::string(125, ']'),
        repeat("{\"a\":", 126) + "1" + std::string(126, '}'),
        repeat("{\"a\":", 127) + "1" + std::string(127, '}'),
        repeat("[{\"a\":", 63) + "[]" + repeat("}]", 63),
    };
    // The first form puts the value behind a message that is already complete, directly in the
    // line's object. The second puts it in a text block, behind the text and under four open
    // containers, so both skipping at the top level and skipping deep inside are tried with the
    // same values.
    const std::string prefix = R"({"type":"user","message":{"content":"shown"},"x":)";
    for (const std::string& v : values) {
        corpus.push_back(prefix + v + "}");
        corpus.push_back(R"({"type":"assistant","message":{"content":[{"type":"text","text":"a",)"
                         R"("extra":)" +
                         v + "}]}}");
    }
    // The nesting limit lies where the strict reader puts it: one level more is refused.
    ASSERT_TRUE(reference(prefix + std::string(126, '[') + std::string(126, ']') + "}"));
    // With 126 arrays inside the line's own object there are 127 levels; 127 arrays make 128,
    // which is refused. Were the strict reader's limit moved, this would fail and show that the
    // nested values above no longer lie on both sides of it.
    ASSERT_FALSE(reference(prefix + std::string(127, '[') + std::string(127, ']') + "}"));

    // Small edits at ASCII positions: broken and repaired structure, escapes, numbers.
    const std::string inserts = "\"\\,:{}[]u0-e.+ \tx\x01tfn";
    // A fixed seed makes a failure repeatable. The generator's sequence is laid down by the C++
    // standard and the numbers are used with %, not through a distribution, whose results may
    // differ between libraries.
    std::mt19937 random(20261216);
    // Taken before the loop because the loop appends to corpus. Counting up to the growing size
    // would go on to edit the edited lines and never end.
    const std::size_t originals = corpus.size();
    for (std::size_t i = 0; i < originals; ++i) {
        // A copy, not a reference: push_back below may move the corpus to new memory while this
        // line is still needed.
        const std::string base = corpus[i];
        for (int n = 0; n < 200; ++n) {
            std::string mutant = base;
            // Needs a line that is not empty, since the remainder by zero is undefined. This holds
            // for whatever is added to the corpus above.
            const std::size_t at = random() % mutant.size();
            // An edit inside a multi-byte character would break it. At ASCII positions the
            // characters around the edit stay whole, so UTF-8 that was valid stays valid. A
            // skipped position is not drawn again, so a line yields up to 200 edits, not always
            // 200.
            if (static_cast<unsigned char>(mutant[at]) >= 0x80)
                continue;
            switch (random() % 4) {
                case 0:
                    mutant.erase(at, 1);
                    break;
                case 1:
                    mutant.insert(at, 1, inserts[random() % inserts.size()]);
                    break;
                case 2:
                    mutant[at] = inserts[random() % inserts.size()];
                    break;
                default:
                    // Cuts the line off as an interrupted write would; at position 0 an empty line
                    // is left.
                    mutant.resize(at);
            }
            corpus.push_back(std::move(mutant));
        }
    }

    // Agreement alone proves little if nearly every line is refused by both readers. The bounds
    // below demand that more than a twentieth and less than half of the lines show a message.
    std::size_t shown = 0;
    for (const std::string& line : corpus) {
        const auto expected = reference(line);
        // Stops at the first difference and prints the line that caused it; with thousands of
        // edited lines, going on would bury it.
        ASSERT_EQ(transcript::read_line(line), expected) << line;
        if (expected)
            ++shown;
    }
    // The corpus exercises both outcomes in number.
    EXPECT_GT(shown, corpus.size() / 20);
    EXPECT_LT(shown, corpus.size() / 2);
}

// --- Finding the transcript ---

// Where the hub found the session's transcript, when it did.
std::optional<fs::path> found(claude::AgentHub& hub, std::string_view id) {
    // Keeps just the path; what was opened is given up on return. A test that wants to read
    // through it has to hold the result of transcript_path itself.
    const auto opened = hub.transcript_path(id);
    if (!opened)
        return std::nullopt;
    return opened->path();
}

// Without a reported path the hub has to search the projects for the file. A second call with the
// same id replaces the session, which is how the tests below change the reported path between two
// lookups.
void add_session(claude::AgentHub& hub, const std::string& id,
                 std::optional<std::string> reported = std::nullopt) {
    auto state = claude::AgentHubTestAccess::lock(hub);
    claude::hub::Session session;
    session.info.id = id;
    session.transcript_path = std::move(reported);
    state->sessions.insert_or_assign(id, std::move(session));
}

// The hub is given only the sessions folder; the projects folder it searches is the one beside it,
// under the same parent.
class TranscriptPathTest : public ::testing::Test {
  protected:
    // Runs after the members are initialized, so hub_ exists before the folders do. The hub
    // therefore has to look at the disk when it is asked for a transcript, not when it is built.
    TranscriptPathTest() {
        fs::create_directories(sessions_);
        fs::create_directories(project_);
        fs::create_directories(outside_);
    }

    // Resolves links in the projects folder only and appends the rest as it is, which is the form
    // a searched path comes back in. It also holds where the temporary folder itself lies behind a
    // link.
    fs::path found_in(const fs::path& project) const {
        return fs::canonical(projects_) / project.filename() / (id_ + ".jsonl");
    }

    // The paths below build on one another and hub_ takes sessions_, so the order of these
    // declarations matters.
    TempDir dir_;
    fs::path claude_ = dir_.path() / "home/.claude";
    fs::path sessions_ = claude_ / "sessions";
    fs::path projects_ = claude_ / "projects";
    fs::path project_ = projects_ / "-home-dev-src-webshop";
    fs::path outside_ = dir_.path() / "elsewhere";
    claude::AgentHub hub_{sessions_};
    const std::string id_ = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";
};

TEST_F(TranscriptPathTest, OnlyIdsOfLettersDigitsAndDashesUpTo64) {
    struct Case {
        std::string id;
        bool found;
    };
    const std::vector<Case> cases = {
        {id_, true},
        {std::string(64, 'A'), true},
        {std::string(65, 'a'), false},
        {"a_b", false},
        {"a.b", false},
        {"a b", false},
        {"7D3C-x-0", true},
    };
    // The file is written for every id, the refused ones included, so a refusal can only come from
    // the id and not from a missing file.
    for (const Case& c : cases) {
        write_text(project_ / (c.id + ".jsonl"), user_line("hi"));
        add_session(hub_, c.id);
        EXPECT_EQ(found(hub_, c.id).has_value(), c.found) << c.id;
    }
    // Ids that would name a file elsewhere, or none.
    write_text(projects_ / "x.jsonl", "");
    // Joined to a project folder, "../x" names the x.jsonl in projects; joined to projects itself
    // it names this one. Both exist, so a lookup that followed the id would find something.
    write_text(claude_ / "x.jsonl", "");
    for (const std::string id : {"../x", "/x", "", "x/", "..%2fx"}) {
        add_session(hub_, id);
        EXPECT_EQ(found(hub_, id), std::nullopt) << id;
    }
}

TEST_F(TranscriptPathTest, NeedsAKnownSessionAndAProjectsFolder) {
    write_text(project_ / (id_ + ".jsonl"), user_line("hi"));
    EXPECT_EQ(found(hub_, id_), std::nullopt) << "unknown session";
    add_session(hub_, id_);
    EXPECT_EQ(found(hub_, id_), found_in(project_));

    // No sessions folder, one without a parent, and one whose parent has no "projects".
    for (const std::optional<fs::path>& sessions_dir :
         {std::optional<fs::path>(), std::optional<fs::path>("sessions"),
          std::optional<fs::path>(dir_.path() / "other/.claude/sessions")}) {
        // Each hub starts without sessions, so the id is registered again; otherwise the lookup
        // would fail for an unknown session and say nothing about the folder.
        claude::AgentHub hub(sessions_dir);
        add_session(hub, id_);
        EXPECT_EQ(found(hub, id_), std::nullopt)
            << (sessions_dir ? sessions_dir->string() : "none");
    }
}

TEST_F(TranscriptPathTest, AReportedPathInsideIsReturnedAsReported) {
    write_text(project_ / (id_ + ".jsonl"), user_line("hi"));
    // The detour through "sub/.." resolves to the session's file but is spelled differently. Paths
    // compare by their elements, so a hub that returned the resolved form would fail here. The
    // folder "sub" must exist for the system to walk through it.
    const std::string reported = (project_ / "sub/.." / (id_ + ".jsonl")).string();
    fs::create_directories(project_ / "sub");
    add_session(hub_, id_, reported);
    EXPECT_EQ(found(hub_, id_), fs::path(reported));
}

TEST_F(TranscriptPathTest, AReportedPathThatLeavesProjectsGivesNothingAndNoSearch) {
    // The session's own file is there to be found by a search, which must not happen.
    write_text(project_ / (id_ + ".jsonl"), user_line("hi"));
    // These files really exist, so the paths below that lead to them are refused for where they
    // lead and not because nothing is there.
    write_text(outside_ / "secret.jsonl", user_line("secret"));
    write_text(claude_ / "history.jsonl", user_line("history"));
    write_text(claude_ / "projects-old/old.jsonl", user_line("old"));
    fs::create_symlink(outside_ / "secret.jsonl", project_ / "link.jsonl");
    fs::create_directory_symlink(outside_, project_ / "linked-folder");
    fs::create_directories(project_ / "folder.jsonl");

    // The first two begin with the projects folder as text and still end up at history.jsonl
    // beside it, so a comparison of prefixes alone is not enough. The two through links show the
    // same for names that contain no "..".
    const std::vector<fs::path> reported = {
        projects_ / ".." / "history.jsonl",
        project_ / "../../history.jsonl",
        project_ / "link.jsonl",
        project_ / "linked-folder/secret.jsonl",
        claude_ / "projects-old/old.jsonl",  // shares the text "…/projects" as a prefix
        project_ / "folder.jsonl",
        project_ / "missing.jsonl",
        projects_,
        outside_ / "secret.jsonl",
        fs::path("projects") / "-home-dev-src-webshop" / (id_ + ".jsonl"),  // relative
    };
    for (const fs::path& path : reported) {
        add_session(hub_, id_, path.string());
        EXPECT_EQ(found(hub_, id_), std::nullopt) << path;
    }
}

TEST_F(TranscriptPathTest, TheSearchTakesOnlyFilesInsideProjects) {
    // A project folder that is a link to elsewhere, and a stray file, are passed over.
    write_text(outside_ / (id_ + ".jsonl"), user_line("secret"));
    fs::create_directory_symlink(outside_, projects_ / "linked");
    write_text(projects_ / "stray", "");
    add_session(hub_, id_);
    EXPECT_EQ(found(hub_, id_), std::nullopt);

    // The counterpart to the refusal above: the link and the stray file are still in place, and
    // neither may end the search before it reaches a real project.
    write_text(project_ / (id_ + ".jsonl"), user_line("hi"));
    EXPECT_EQ(found(hub_, id_), found_in(project_));
}

TEST_F(TranscriptPathTest, TwoProjectsWithTheFileTheFirstListedWins) {
    const fs::path other = projects_ / "-home-dev-src-other";
    write_text(project_ / (id_ + ".jsonl"), user_line("one"));
    write_text(other / (id_ + ".jsonl"), user_line("two"));
    add_session(hub_, id_);
    std::optional<fs::path> first;
    // The order in which a folder lists its entries is unspecified, so the test asks the same
    // folder for it and takes whichever of the two comes first.
    for (const auto& entry : fs::directory_iterator(fs::canonical(projects_))) {
        if (entry.path().filename() == project_.filename() ||
            entry.path().filename() == other.filename()) {
            first = entry.path() / (id_ + ".jsonl");
            break;
        }
    }
    EXPECT_EQ(found(hub_, id_), first);
}

TEST_F(TranscriptPathTest, AProjectsFolderThatIsALinkIsFollowed) {
    // Claude Code's folder kept in a dotfiles repository: its projects count as inside.
    const fs::path target = dir_.path() / "dotfiles/claude-projects";
    // The constructor made projects_ as a real folder; it has to go before a link can be created
    // under that name.
    fs::remove_all(projects_);
    fs::create_directories(target / project_.filename());
    fs::create_directory_symlink(target, projects_);
    write_text(project_ / (id_ + ".jsonl"), user_line("hi"));

    add_session(hub_, id_);
    // A searched path starts from the resolved projects folder and so names the target, while the
    // reported one below keeps the spelling that goes through the link.
    EXPECT_EQ(found(hub_, id_), fs::canonical(target) / project_.filename() / (id_ + ".jsonl"));
    const std::string reported = (project_ / (id_ + ".jsonl")).string();
    add_session(hub_, id_, reported);
    EXPECT_EQ(found(hub_, id_), fs::path(reported));
    EXPECT_EQ(transcript::read_history(*hub_.transcript_path(id_)),
              (std::vector<HistoryItem>{user("hi")}));
}

// A link inside "projects" changed between the check and the read must not lead out: what is read
// is the file that was checked.
TEST_F(TranscriptPathTest, ReadsTheFileThatWasCheckedWhateverItsLinkNamesLater) {
    write_text(project_ / "real.jsonl", user_line("inside"));
    write_text(outside_ / "secret.jsonl", user_line("secret"));
    const fs::path link = project_ / (id_ + ".jsonl");
    // Removing takes away the link and not the file it names, and does nothing the first time,
    // when there is no link yet. It has to come first because create_symlink fails on a name that
    // is taken.
    const auto point = [&](const fs::path& target) {
        fs::remove(link);
        fs::create_symlink(target, link);
    };
    // The first round has the hub search for the file, the second gives it the link as the
    // reported path; both ways must hold on to what was checked.
    for (const std::optional<std::string>& reported :
         {std::optional<std::string>(), std::optional(link.string())}) {
        SCOPED_TRACE(reported ? "reported" : "searched");
        point(project_ / "real.jsonl");
        add_session(hub_, id_, reported);
        // Kept across the change of the link. The history is read through this object, so it still
        // shows "inside", where opening the name once more would reach the other file.
        const auto opened = hub_.transcript_path(id_);
        ASSERT_TRUE(opened);

        point(outside_ / "secret.jsonl");
        EXPECT_EQ(transcript::read_history(*opened), (std::vector<HistoryItem>{user("inside")}));
        // A fresh lookup judges the link as it is now and refuses it, which also proves that the
        // change did take effect.
        EXPECT_EQ(found(hub_, id_), std::nullopt);
    }
}

// Opening a pipe for reading waits for a writer: a phone's history would never come.
TEST_F(TranscriptPathTest, APipeIsNoTranscript) {
    const fs::path pipe = project_ / (id_ + ".jsonl");
    // Nobody ever opens the other end, so a plain blocking open would hang the test here instead
    // of failing it. ASSERT, because without the pipe the lookups below would pass merely for want
    // of a file.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    add_session(hub_, id_);
    EXPECT_EQ(found(hub_, id_), std::nullopt);
    add_session(hub_, id_, pipe.string());
    EXPECT_EQ(found(hub_, id_), std::nullopt);
    // Called with a plain path, which goes past the hub, so the reader has to turn the pipe away
    // by itself.
    EXPECT_TRUE(transcript::read_history(pipe).empty());
}

}  // namespace

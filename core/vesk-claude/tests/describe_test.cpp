/*
 * Checks how a tool call from a hook is turned into the text of an approval request. truncate and
 * str_field are tried alone first; describe then gives a title and a detail from the tool's name
 * and input, and questions turns the input of AskUserQuestion into a typed list that describe also
 * uses for its detail. Most tests are tables of cases, with SCOPED_TRACE naming the failing row.
 * The inputs are either JSON written in the test or stored hook fixtures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk/agent/claude/describe.hpp>

#include "hook_fixtures.hpp"

namespace hub = vesk::agent::claude::hub;
namespace json = vesk::proto::json;
namespace proto = vesk::proto;
using hook_fixtures::hook;
using hook_fixtures::parse;

namespace {

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// The limit counts code points, and the ellipsis comes on top of it: 2001 letters with a limit of
// 2000 give 2000 letters plus the mark. An emoji takes four bytes in UTF-8 and two units in UTF-16
// but counts once here, so three of them fit a limit of 3.
TEST(HubTruncate, CountsCharactersNotBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const Case cases[] = {
        {"exactly the limit", repeat("a", 2000), 2000, repeat("a", 2000)},
        {"one over", repeat("a", 2001), 2000, repeat("a", 2000) + "…"},
        {"empty", "", 0, ""},
        {"limit zero", "a", 0, "…"},
        {"two-byte characters", "ééé", 2, "éé…"},
        {"outside the BMP", "😀😀😀", 3, "😀😀😀"},
        {"outside the BMP cut", "😀😀😀", 2, "😀😀…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hub::truncate(c.text, c.max), c.expected);
    }
}

TEST(HubStrField, GivesOnlyStringMembersOfObjects) {
    // The member d is given twice, and its last value must win. The s inside o must not be found
    // in place of the outer one, as only direct members count.
    const json::Value object =
        parse(R"({"s":"text","n":5,"z":null,"o":{"s":"inner"},"d":"first","d":"last","e":""})");
    struct Case {
        const char* name;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"s", "text"},       {"n", std::nullopt},       {"z", std::nullopt},
        {"o", std::nullopt}, {"missing", std::nullopt}, {"d", "last"},
        {"e", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hub::str_field(object, c.name), c.expected);
    }
    // A root that is an array or a string has no members, even when it contains the very text
    // asked for.
    EXPECT_EQ(hub::str_field(parse(R"(["s"])"), "s"), std::nullopt);
    EXPECT_EQ(hub::str_field(parse(R"("s")"), "s"), std::nullopt);
}

TEST(HubDescribe, TitleAndDetailOfEachKindOfTool) {
    struct Case {
        const char* tool;
        std::optional<std::string> input;  // none: no tool input at all
        std::string title;
        std::string detail;
    };
    // The detail is the one telling member of a known tool when it is text, such as command or
    // file_path. Otherwise it is the whole input written as compact JSON, with the members in
    // their order: "timeout": 5 loses its blank. Tool names match by case, so bash counts as
    // unknown. AskUserQuestion never falls back to JSON: without usable questions its detail is
    // empty.
    const Case cases[] = {
        {"Bash", R"({"command":"ls -la","description":"List"})", "Run a command (Bash)", "ls -la"},
        {"Bash", R"({"description":"List", "timeout": 5})", "Run a command (Bash)",
         R"({"description":"List","timeout":5})"},
        {"Bash", R"({"command":["ls"]})", "Run a command (Bash)", R"({"command":["ls"]})"},
        {"Bash", std::nullopt, "Run a command (Bash)", ""},
        {"Read", R"({"file_path":"/a/b.txt"})", "Read a file (Read)", "/a/b.txt"},
        {"MultiEdit", R"({"file_path":"/a/c.ts","edits":[]})", "Change a file (MultiEdit)",
         "/a/c.ts"},
        {"NotebookEdit", R"({"notebook_path":"/a/n.ipynb"})", "Change a file (NotebookEdit)",
         R"({"notebook_path":"/a/n.ipynb"})"},
        {"WebSearch", R"({"query":"asio awaitable"})", "Search the web (WebSearch)",
         "asio awaitable"},
        {"bash", R"({"command":"ls"})", "Use a tool (bash)", R"({"command":"ls"})"},
        {"Task", R"({"prompt":"line\none","n":1.5})", "Use a tool (Task)",
         R"({"prompt":"line\none","n":1.5})"},
        {"", R"(null)", "Use a tool ()", "null"},
        {"AskUserQuestion", R"({"questions":"none"})", "Claude asks a question (AskUserQuestion)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.input.value_or("(none)"));
        // A missing input becomes a null pointer and gives an empty detail, while a JSON null is a
        // value and gives the text null. The optional keeps the parsed value alive while describe
        // reads it through the pointer.
        const std::optional<json::Value> input =
            c.input ? std::optional<json::Value>(parse(*c.input)) : std::nullopt;
        EXPECT_EQ(hub::describe(c.tool, input ? &*input : nullptr),
                  (hub::Description{c.title, c.detail}));
    }
}

TEST(HubDescribe, FixtureRequestsOfClaudeCode) {
    struct Case {
        const char* fixture;
        std::string title;
        std::string detail;
    };
    const Case cases[] = {
        {"hooks/permission-request-bash", "Run a command (Bash)", "rm -rf node_modules && npm ci"},
        {"hooks/permission-request-edit", "Change a file (Edit)",
         "/home/dev/src/webshop/src/cart.ts"},
        {"hooks/permission-request-webfetch", "Open a web page (WebFetch)",
         "https://example.com/docs/pricing"},
        {"hooks/permission-request-mcp", "Use a tool (mcp__github__create_issue)",
         R"({"owner":"dev","repo":"webshop","title":"Discount rounding","body":"Totals are rounded twice."})"},
        {"hooks/permission-request-ask-user-question", "Claude asks a question (AskUserQuestion)",
         "Which test runner should the new test use?\nWhich discounts should be covered?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const json::Value h = hook(c.fixture);
        const auto tool = hub::str_field(h, "tool_name");
        ASSERT_TRUE(tool.has_value());
        EXPECT_EQ(hub::describe(*tool, hub::member(h, "tool_input")),
                  (hub::Description{c.title, c.detail}));
    }
}

TEST(HubDescribe, LongDetailIsCutTo4000Characters) {
    // 5000 characters are 1000 over the limit; the mark follows the 4000 that are kept.
    const json::Value input(json::Object{{"command", repeat("x", 5000)}});
    const std::string detail = hub::describe("Bash", &input).detail;
    EXPECT_EQ(detail, repeat("x", 4000) + "…");
}

TEST(HubQuestions, ReadsTheFixtureQuestions) {
    const json::Value h = hook("hooks/permission-request-ask-user-question");
    const std::vector<proto::ApprovalQuestion> expected{
        {"Which test runner should the new test use?",
         "Runner",
         {{"Vitest", "Already used by the other unit tests"},
          {"Jest", "Used by the legacy folder"}},
         false},
        {"Which discounts should be covered?",
         "Cases",
         {{"Percentage", "10% off"}, {"Fixed", "5 off"}, {"Stacked", "Both at once"}},
         true},
    };
    EXPECT_EQ(hub::questions(hub::member(h, "tool_input")), expected);
}

TEST(HubQuestions, LeavesOutWhatIsMalformedAndCutsTheRest) {
    // A question needs a text and a list of options, though the list may be empty; the first four
    // entries each fail this and are dropped without harming the later ones. In a kept question, a
    // header or multiSelect of the wrong type falls back to empty or false. An option needs a
    // label, but its description may be missing.
    const json::Value input = parse(R"({"questions":[
        {"question":"No options"},
        {"question":5,"options":[]},
        "not an object",
        {"question":"Options not a list","options":{}},
        {"question":"Kept","header":")" +
                                    repeat("h", 50) + R"(","multiSelect":"yes","options":[
            {"description":"no label"},
            {"label":"A"},
            {"label":")" + repeat("l", 201) +
                                    R"(","description":)" + "\"" + repeat("d", 601) +
                                    R"("}
        ]},
        {"question":"Empty options","header":7,"options":[],"multiSelect":true}
    ]})");
    // The limits differ by field: 50 characters of header are cut to 40, 201 of label to 200 and
    // 601 of description to 600, each followed by the mark.
    const std::vector<proto::ApprovalQuestion> expected{
        {"Kept",
         repeat("h", 40) + "…",
         {{"A", ""}, {repeat("l", 200) + "…", repeat("d", 600) + "…"}},
         false},
        {"Empty options", "", {}, true},
    };
    EXPECT_EQ(hub::questions(&input), expected);
    // The detail is built from the questions that were kept, one per line, so a dropped question
    // doesn't show up there either.
    EXPECT_EQ(hub::describe("AskUserQuestion", &input).detail, "Kept\nEmpty options");

    for (const char* text : {R"({"questions":{}})", R"({})", R"([])", R"(null)"}) {
        SCOPED_TRACE(text);
        const json::Value v = parse(text);
        EXPECT_TRUE(hub::questions(&v).empty());
    }
    EXPECT_TRUE(hub::questions(nullptr).empty());
}

}  // namespace

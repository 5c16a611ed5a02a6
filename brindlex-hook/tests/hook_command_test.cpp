/*
 * Runs the command as a process of its own and checks what its caller can see (standard output,
 * standard error, exit status) together with what reached a scripted server. A typical test starts
 * a server, writes a hook.json naming its port below a home folder, calls run_hook and compares
 * the results. The server has to come first, because its port goes into the file. Exchange bundles
 * these steps for the plain case; tests that need their own arguments, home or file text do them
 * by hand. Limits and the usage text are repeated here as literals, so a change of them in the
 * command must be made here too.
 */
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vesk_test_data.hpp>

#include "hook_process.hpp"
#include "scripted_server.hpp"

namespace hook_test {
namespace {

// Compared byte for byte with standard error, so it must stay equal to USAGE in main.cpp, the two
// blanks and the newline included.
const std::string USAGE = "usage: brindlex-hook permission|event  (reads the hook JSON on stdin)\n";
// Pasted unescaped into JSON texts below, so it must hold nothing that JSON would need to escape,
// and no control byte, which post() would refuse.
const std::string TOKEN = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The hook server's decisions as it writes them, and as the command must print them again.
const std::string ALLOW = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                          R"("decision":{"behavior":"allow"}}})";
// "decision" sorts before "hookEventName", so this differs from ALLOW in order alone. A command
// that copied the reply through instead of parsing and reprinting it would fail the comparison.
const std::string ALLOW_PRINTED = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                                  R"("hookEventName":"PermissionRequest"}})";
const std::string DENY = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                         R"("decision":{"behavior":"deny",)"
                         R"("message":"Denied from Brindlex on the phone."}}})";
// Inside the decision "behavior" already precedes "message", so only the outer two members change
// places against DENY.
const std::string DENY_PRINTED = R"({"hookSpecificOutput":{"decision":{"behavior":"deny",)"
                                 R"("message":"Denied from Brindlex on the phone."},)"
                                 R"("hookEventName":"PermissionRequest"}})";

// The file's bytes are returned as they are; tests compare them with the posted body, so nothing
// may be trimmed or normalised on the way.
std::string fixture(const std::string& name) {
    return read_file(std::string(VESK_TEST_DATA_DIR) + "/claude-code/hooks/" + name);
}

// A decision whose hookSpecificOutput is `output`.
std::string decision_with(const std::string& output) {
    // The text is inserted raw, without parsing or escaping, which lets callers build replies that
    // are malformed or of the wrong shape.
    return R"({"hookSpecificOutput":)" + output + "}";
}

// One permission run against a server that follows `script`, with a valid hook.json.
struct Exchange {
    // Declared first and set up in the initialiser list, so that the port is known when the
    // constructor's body writes hook.json.
    ScriptedServer server;
    // Default-constructed at first; the constructor's body replaces it with the finished run.
    HookRun run;

    // The whole run happens inside the constructor: once an Exchange exists, its result can be
    // checked at once. `deadline` is the runner's limit, not the command's own. Its default of 60
    // s lies below the 120 s that a permission run allows itself, so a run that merely waits out
    // its own limit counts as unfinished.
    explicit Exchange(Script script, const std::string& mode = "permission",
                      std::string input = fixture("permission-request-bash.json"),
                      std::vector<std::string> env = {},
                      std::chrono::seconds deadline = std::chrono::seconds(60))
        : server(std::move(script)) {
        // Local to the constructor, since hook.json is needed only until run_hook returns.
        HookHome home;
        home.write_config(server.port(), TOKEN);
        HookCall call({mode}, std::move(input), home.path());
        call.env = std::move(env);
        call.deadline = deadline;
        run = run_hook(call);
    }
};

// For the modes "permission" and "event", where standard error stays empty and the status is 0
// even after a failure. These are EXPECT checks, so the caller goes on to compare the output as
// well, which helps to tell why a run failed.
void expect_clean_exit(const HookRun& run) {
    EXPECT_TRUE(run.finished) << "killed at the deadline";
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
}

TEST(HookCommand, ForwardsAPermissionRequestUnchangedAndPrintsTheDecision) {
    // Kept in a variable because the same bytes are the expected body at the end.
    const std::string input = fixture("permission-request-bash.json");
    ScriptedServer server(respond(http_response(200, ALLOW)));
    HookHome home;
    home.write_config(server.port(), TOKEN);

    // Arguments after the mode are ignored.
    const HookRun run = run_hook({{"permission", "extra"}, input, home.path()});

    expect_clean_exit(run);
    EXPECT_EQ(run.out, ALLOW_PRINTED);
    const std::vector<ReceivedRequest> requests = server.requests();
    // ASSERT, not EXPECT: with no request recorded, the accesses to requests[0] below would be out
    // of range.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/permission");
    EXPECT_EQ(requests[0].host, "127.0.0.1:" + std::to_string(server.port()));
    // The whole list is compared, so a token header sent twice fails as well as a missing or wrong
    // one.
    EXPECT_EQ(requests[0].tokens, std::vector<std::string>{TOKEN});
    EXPECT_EQ(requests[0].content_type, "application/json");
    // The command treats its input as plain bytes and does not parse it, so even white space and
    // member order must arrive as they were.
    EXPECT_EQ(requests[0].body, input);
}

// In this mode main() drops the result of post(). The ALLOW reply is the telling case: it would be
// printed for a permission request, but here it must leave no output.
TEST(HookCommand, ForwardsAnEventAndPrintsNothingWhateverTheReply) {
    const std::string input = fixture("post-tool-use-write.json");
    for (const std::string& reply :
         {std::string("HTTP/1.1 204 No Content\r\n\r\n"), http_response(200, ALLOW),
          http_response(401, ""), http_response(500, "")}) {
        SCOPED_TRACE(reply);
        const Exchange exchange(respond(reply), "event", input);
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "");
        const std::vector<ReceivedRequest> requests = exchange.server.requests();
        // The 401 and 500 replies are refused by their status after the request has gone out, so
        // they too leave one recorded request.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/v1/event");
        EXPECT_EQ(requests[0].tokens, std::vector<std::string>{TOKEN});
        EXPECT_EQ(requests[0].content_type, "application/json");
        EXPECT_EQ(requests[0].body, input);
    }
}

// The answers to AskUserQuestion, as the hook server returns them: the tool input from Claude Code
// in its own order, then "answers".
std::string ask_user_question_reply() {
    // ordered_json keeps members as they were read, where plain json would sort them. With sorted
    // members the reply would already be in the printed order and the reordering would go
    // untested.
    const auto hook =
        nlohmann::ordered_json::parse(fixture("permission-request-ask-user-question.json"));
    nlohmann::ordered_json input = hook["tool_input"];
    // Assigning a new name appends it, so "answers" goes last here and has to move before
    // "questions" in the output. The library takes a list of pairs that each start with a string
    // as an object, not as an array of arrays.
    input["answers"] = {{"Which test runner should the new test use?", "Vitest"},
                        {"Which discounts should be covered?", "Percentage, Fixed"}};
    return decision_with(R"({"hookEventName":"PermissionRequest","decision":{"behavior":"allow",)"
                         R"("updatedInput":)" +
                         input.dump() + "}}");
}

// Members are sorted at each level: "answers" before "questions", "description" before "label",
// and the question about discounts before the one about the test runner. The arrays keep their
// order, so Vitest still stands before Jest, although "Jest" would sort first.
const std::string ASK_USER_QUESTION_PRINTED =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{"answers":{)"
    R"("Which discounts should be covered?":"Percentage, Fixed",)"
    R"("Which test runner should the new test use?":"Vitest"},"questions":[)"
    R"({"header":"Runner","multiSelect":false,"options":[)"
    R"({"description":"Already used by the other unit tests","label":"Vitest"},)"
    R"({"description":"Used by the legacy folder","label":"Jest"}],)"
    R"("question":"Which test runner should the new test use?"},)"
    R"({"header":"Cases","multiSelect":true,"options":[)"
    R"({"description":"10% off","label":"Percentage"},)"
    R"({"description":"5 off","label":"Fixed"},)"
    R"({"description":"Both at once","label":"Stacked"}],)"
    R"("question":"Which discounts should be covered?"}]}},)"
    R"("hookEventName":"PermissionRequest"}})";

// Each reply here is an accepted decision; the cases vary its layout, its contents or how it is
// transferred, and compare the printed text byte for byte.
TEST(HookCommand, ReprintsADecisionCompactlyWithMembersInByteOrder) {
    struct Case {
        const char* name;
        std::string response;
        std::string printed;
    };
    const Case cases[] = {
        {"allow with white space, event name first",
         http_response(200,
                       "{ \"hookSpecificOutput\" : {\n  \"hookEventName\" : \"PermissionRequest\""
                       ",\n  \"decision\" : { \"behavior\" : \"allow\" } } }\n"),
         ALLOW_PRINTED},
        {"deny keeps its message", http_response(200, DENY), DENY_PRINTED},
        {"answers of AskUserQuestion", http_response(200, ask_user_question_reply()),
         ASK_USER_QUESTION_PRINTED},
        // Bytes, not letters: upper case before "_" before lower case, non-ASCII last; arrays keep
        // their order; escapes are written in their shortest form.
        {"byte order and escapes",
         http_response(200, decision_with(R"({"hookEventName":"PermissionRequest","decision":{)"
                                          R"("behavior":"allow","updatedInput":{"\u00e9":1,"z":[)"
                                          R"({"y":"a\/b","x":"line\nbreak\u0001"}],"b":null,)"
                                          R"("_":true,"a":-2.5,"B":0}}})")),
         decision_with(R"({"decision":{"behavior":"allow","updatedInput":{"B":0,"_":true,"a":-2.5,)"
                       R"("b":null,"z":[{"x":"line\nbreak\u0001","y":"a/b"}],"é":1}},)"
                       R"("hookEventName":"PermissionRequest"})")},
        {"members around the decision are kept",
         http_response(200, R"({"systemMessage":"hi","hookSpecificOutput":{"decision":{"behavior":)"
                            R"("deny"},"hookEventName":"PermissionRequest"},"continue":true})"),
         R"({"continue":true,"hookSpecificOutput":{"decision":{"behavior":"deny"},)"
         R"("hookEventName":"PermissionRequest"},"systemMessage":"hi"})"},
        {"chunked reply", chunked_response(200, ALLOW, 16), ALLOW_PRINTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exchange exchange(respond(c.response));
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, c.printed);
    }
}

TEST(HookCommand, AnswersNeutrallyToAnythingButADecision) {
    // An allow decision in every other respect, so its depth alone can make it fail. Three objects
    // enclose the brackets, so the first "[" opens at depth 3 and the 126th at depth 128, where
    // the callback in decision.cpp throws.
    const std::string nested_too_deep = decision_with(
        R"({"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":)" +
        std::string(200, '[') + std::string(200, ']') + "}}");
    struct Case {
        const char* name;
        Script script;
    };
    // Many cases carry a complete ALLOW, so that the fault named is the one thing that can stop it
    // from being printed. "201" and "500" fail by status alone. "204" passes the status check, but
    // its empty body is not JSON. In "body cut short" the length promises 10 bytes more than are
    // sent: the JSON that arrives is whole, yet the read of the body ends in an error and the
    // decision must be dropped.
    const Case cases[] = {
        // Only 200 and 204 count, whatever the body.
        {"201", respond(http_response(201, ALLOW))},
        {"400", respond(http_response(400, "{}"))},
        {"401", respond(http_response(401, "{}"))},
        {"413", respond(http_response(413, ALLOW))},
        {"500", respond(http_response(500, ALLOW))},
        {"204", respond("HTTP/1.1 204 No Content\r\n\r\n")},
        // Well-formed, but not a decision.
        {"the server's own no-decision", respond(http_response(200, "{}"))},
        {"ask", respond(http_response(200, decision_with(R"({"hookEventName":"PermissionRequest",)"
                                                         R"("decision":{"behavior":"ask"}})")))},
        {"Allow",
         respond(http_response(200, decision_with(R"({"hookEventName":"PermissionRequest",)"
                                                  R"("decision":{"behavior":"Allow"}})")))},
        {"behavior not a string",
         respond(http_response(200, decision_with(R"({"hookEventName":"PermissionRequest",)"
                                                  R"("decision":{"behavior":["allow"]}})")))},
        {"another event",
         respond(http_response(200, decision_with(R"({"hookEventName":"PreToolUse",)"
                                                  R"("decision":{"behavior":"allow"}})")))},
        {"no event name",
         respond(http_response(200, decision_with(R"({"decision":{"behavior":"allow"}})")))},
        {"no decision",
         respond(http_response(200, decision_with(R"({"hookEventName":"PermissionRequest"})")))},
        {"output is an array", respond(http_response(200, decision_with("[" + ALLOW + "]")))},
        {"reply is an array", respond(http_response(200, "[" + ALLOW + "]"))},
        // Not well-formed.
        {"empty", respond(http_response(200, ""))},
        {"cut short", respond(http_response(200, ALLOW.substr(0, ALLOW.size() - 1)))},
        {"text after the value", respond(http_response(200, ALLOW + " x"))},
        {"a second value", respond(http_response(200, ALLOW + ALLOW))},
        {"invalid UTF-8",
         respond(http_response(
             200, decision_with(R"({"hookEventName":"PermissionRequest",)"
                                "\"decision\":{\"behavior\":\"deny\",\"message\":\"\xff\"}}")))},
        {"lone surrogate",
         respond(http_response(
             200, decision_with(R"({"hookEventName":"PermissionRequest",)"
                                R"("decision":{"behavior":"deny","message":"\ud800"}})")))},
        {"nested too deep", respond(http_response(200, nested_too_deep))},
        // The transport fails.
        {"closed without a reply", close_without_reply()},
        {"reset", reset_connection()},
        {"body cut short", respond("HTTP/1.1 200 OK\r\ncontent-length: " +
                                   std::to_string(ALLOW.size() + 10) + "\r\n\r\n" + ALLOW)},
        {"not HTTP", respond("hello\r\n\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, so the script is copied into the Exchange and not moved out of the
        // table.
        const Exchange exchange(c.script);
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "{}");
        // Exactly one: the request is delivered before things go wrong, and the command does not
        // try again after a failure.
        EXPECT_EQ(exchange.server.requests().size(), 1u);
    }
}

TEST(HookCommand, RefusesAReplyLongerThanTenMebibytes) {
    // The value of MAX_REPLY in post.hpp, repeated as a literal so that an unintended change there
    // shows up here.
    constexpr std::size_t limit = 10'485'760;
    // A decision padded to `size` bytes; "pad" sorts after "hookSpecificOutput".
    const auto padded = [](std::size_t size) {
        // Already compact and in byte order, so the reprint gives back the same bytes and the
        // reply can serve as its own expected output.
        const std::string head = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                                 R"("hookEventName":"PermissionRequest"},"pad":")";
        // The 2 stands for the closing quote and brace. The subtraction is unsigned, so `size`
        // must be at least the length of the head plus 2.
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    {
        SCOPED_TRACE("exactly the limit");
        // The body limit is inclusive: a reply of 10,485,760 bytes still passes.
        const Exchange exchange(respond(http_response(200, padded(limit))));
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, padded(limit));
    }
    {
        SCOPED_TRACE("one byte more");
        const Exchange exchange(respond(http_response(200, padded(limit + 1))));
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "{}");
    }
    {
        SCOPED_TRACE("one byte more, in chunks");
        // A chunked reply does not state its total length up front, so here the limit has to take
        // effect while the body is arriving.
        const Exchange exchange(respond(chunked_response(200, padded(limit + 1), 1'000'000)));
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "{}");
    }
}

TEST(HookCommand, UsesOnlyAWellFormedAddressFile) {
    struct Case {
        const char* name;
        std::string text;  // "{P}" stands for the server's port
        // Whether a run with this file reaches the server; if not, the command must answer
        // neutrally without connecting.
        bool usable;
        // The token expected in the request header. Cases that leave it out get TOKEN; the one
        // with escapes sets it to the decoded bytes.
        std::string token = TOKEN;
    };
    const std::string T = "\"" + TOKEN + "\"";
    const Case cases[] = {
        {"as the app writes it", R"({"port":{P},"token":)" + T + "}", true},
        {"white space, other order, extra members (repeated too)",
         "\n\t{ \"token\" : " + T + " , \"v\":[1,{\"a\":null}], \"port\" : {P}, \"v\":-1.5e3 }\r\n",
         true},
        {"escaped names and token", R"({"\u0070ort":{P},"token":"ab\/c\u00e9"})", true,
         "ab/c\xC3\xA9"},
        {"empty", "", false},
        {"white space only", " \n", false},
        {"not an object", R"([{"port":{P},"token":)" + T + "}]", false},
        {"cut short", R"({"port":{P},"token":)" + T, false},
        {"trailing comma", R"({"port":{P},"token":)" + T + ",}", false},
        {"text after it", R"({"port":{P},"token":)" + T + "} x", false},
        {"a second object", R"({"port":{P},"token":)" + T + "}{}", false},
        {"port missing", R"({"token":)" + T + "}", false},
        {"token missing", R"({"port":{P}})", false},
        {"port twice", R"({"port":{P},"port":{P},"token":)" + T + "}", false},
        {"token twice", R"({"port":{P},"token":)" + T + ",\"token\":" + T + "}", false},
        {"port over 65535", R"({"port":70000,"token":)" + T + "}", false},
        {"port 65536", R"({"port":65536,"token":)" + T + "}", false},
        {"port negative", R"({"port":-1,"token":)" + T + "}", false},
        {"port with a fraction", R"({"port":{P}.0,"token":)" + T + "}", false},
        {"port with an exponent", R"({"port":{P}e0,"token":)" + T + "}", false},
        {"port with a leading zero", R"({"port":0{P},"token":)" + T + "}", false},
        {"port a string", R"({"port":"{P}","token":)" + T + "}", false},
        {"port null", R"({"port":null,"token":)" + T + "}", false},
        {"token a number", R"({"port":{P},"token":5})", false},
        {"token null", R"({"port":{P},"token":null})", false},
        {"malformed extra member", R"({"port":{P},"token":)" + T + ",\"v\":tru}", false},
        {"invalid UTF-8 in an extra member", R"({"port":{P},"token":)" + T + ",\"v\":\"\xC0\xAF\"}",
         false},
        {"raw control character in the token", "{\"port\":{P},\"token\":\"a\x01z\"}", false},
        {"extra member nested too deep",
         R"({"port":{P},"token":)" + T + ",\"v\":" + std::string(200, '[') + std::string(200, ']') +
             "}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that the counts of connections and requests below belong
        // to that case alone.
        ScriptedServer server(respond(http_response(200, ALLOW)));
        std::string text = c.text;
        // Replaces each placeholder, as "port twice" has two and some cases none. The 3 is the
        // length of "{P}"; the loop ends because the digits put in cannot form a new placeholder.
        for (std::size_t at; (at = text.find("{P}")) != std::string::npos;) {
            text.replace(at, 3, std::to_string(server.port()));
        }
        HookHome home;
        // Written as raw text, since most of these cases are files that a port and a token alone
        // could not describe.
        home.write_config(text);

        const HookRun run =
            run_hook({{"permission"}, fixture("permission-request-bash.json"), home.path()});

        expect_clean_exit(run);
        if (c.usable) {
            EXPECT_EQ(run.out, ALLOW_PRINTED);
            const std::vector<ReceivedRequest> requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].tokens, std::vector<std::string>{c.token});
        } else {
            EXPECT_EQ(run.out, "{}");
            // Not even a connection: the file is rejected in load_config(), before post() is
            // called.
            EXPECT_EQ(server.connections(), 0);
        }
    }
}

// hook.json is read at every tool call: whatever stands at its path must neither hold the command
// nor swamp it.
TEST(HookCommand, UsesOnlyASmallRegularAddressFile) {
    // One server for all cases, so the connection count at the end covers them together.
    ScriptedServer server(respond(http_response(200, ALLOW)));
    const std::string valid =
        R"({"port":)" + std::to_string(server.port()) + R"(,"token":")" + TOKEN + R"("})";
    const auto padded = [&](std::size_t size) {
        // Blanks after the object are allowed, so the text stays valid at any length and 4096 and
        // 4097 bytes differ in size alone. `size` must not be below that of `valid`, or the
        // unsigned subtraction wraps.
        return valid + std::string(size - valid.size(), ' ');
    };
    const auto place = [](const HookHome& home, const std::function<void(const char*)>& make) {
        // `make` creates just the last part of the path, so the folders above it must exist first.
        std::filesystem::create_directories(home.config_path().parent_path());
        make(home.config_path().c_str());
    };
    struct Case {
        const char* name;
        std::function<void(const HookHome&)> leave;
        bool usable;
    };
    const Case cases[] = {
        {"4 KiB", [&](const HookHome& home) { home.write_config(padded(4096)); }, true},
        {"one byte more", [&](const HookHome& home) { home.write_config(padded(4097)); }, false},
        {"a pipe that nobody writes",
         [&](const HookHome& home) {
             // A failed ASSERT leaves this lambda only, not the test; the case would then go on
             // without the pipe.
             place(home, [](const char* path) { ASSERT_EQ(::mkfifo(path, 0600), 0); });
         },
         false},
        {"a link to /dev/zero",
         [&](const HookHome& home) {
             place(home,
                   [](const char* path) { std::filesystem::create_symlink("/dev/zero", path); });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookHome home;
        c.leave(home);
        HookCall call({"permission"}, fixture("permission-request-bash.json"), home.path());
        // Shorter than the runner's usual limit, so that a command stuck on the pipe or reading
        // the device without end is reported sooner.
        call.deadline = std::chrono::seconds(20);
        const HookRun run = run_hook(call);
        expect_clean_exit(run);
        EXPECT_EQ(run.out, c.usable ? ALLOW_PRINTED : "{}");
    }
    // The 4 KiB case is the one that connects; the other three must stop before that.
    EXPECT_EQ(server.connections(), 1);
}

// Claude Code closes the hook's input once it has written it; a writer that never does must not
// hold the run beyond its limit, and a cut input is not forwarded.
TEST(HookCommand, GivesUpOnAnInputThatNeverEnds) {
    ScriptedServer server(respond("HTTP/1.1 204 No Content\r\n\r\n"));
    HookHome home;
    home.write_config(server.port(), TOKEN);
    HookCall call({"event"}, fixture("post-tool-use-write.json"), home.path());
    // The command gets the complete JSON but no end of input, so it cannot know that nothing more
    // will come. read_input() waits until the event's 2 s are over and then gives no input at all,
    // not the part it has.
    call.keep_input_open = true;
    // Ten times the event's limit.
    call.deadline = std::chrono::seconds(20);
    const HookRun run = run_hook(call);
    expect_clean_exit(run);
    EXPECT_EQ(run.out, "");
    // Without input main() does not load hook.json either, so there is no address to connect to.
    EXPECT_EQ(server.connections(), 0);
}

// hook.json stays behind when the app quits without stopping. Another user who then listens on
// its port must get neither the hook JSON nor the token, and its allow must not reach Claude Code.
TEST(HookCommand, SendsNothingToAServerOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "owning a socket as another user needs root";
    }
    // Has to differ from the effective uid the command runs with, which is 0 once the check above
    // has passed.
    constexpr uid_t STRANGER = 65534;
    // An optional lets the server be made between the two setfsuid calls below and still outlive
    // that block.
    std::optional<ScriptedServer> stranger;
    {
        // A new socket belongs to the file-system uid of the thread that makes it.
        const auto own = static_cast<uid_t>(::setfsuid(STRANGER));
        stranger.emplace(respond(http_response(200, ALLOW)));
        ::setfsuid(own);
    }
    for (const std::string mode : {"permission", "event"}) {
        SCOPED_TRACE(mode);
        HookHome home;
        home.write_config(stranger->port(), TOKEN);
        const HookRun run =
            run_hook({{mode}, fixture("permission-request-bash.json"), home.path()});
        expect_clean_exit(run);
        EXPECT_EQ(run.out, mode == "permission" ? "{}" : "");
    }
    // The command does connect, once per mode, because the owner of the other end can be looked up
    // only on a connected socket. It hangs up without sending, and the server may notice the
    // connection after the command has ended, hence the wait.
    EXPECT_EQ(stranger->await_connections(2), 2);
    EXPECT_TRUE(stranger->requests().empty());
}

TEST(HookCommand, SendsNothingWithATokenThatIsNotAHeaderValue) {
    struct Case {
        std::string escaped;  // as written in hook.json
        std::string sent;     // empty: nothing may be sent
    };
    const Case cases[] = {
        {"ab\\u0001cd", ""},
        {"ab\\ncd", ""},
        {"ab\\r\\nx-evil: 1", ""},
        {"ab\\u007fcd", ""},
        {"ab\\u0000cd", ""},
        {"ab\\tcd", "ab\tcd"},
        {"ab\\u00e9cd",
         "ab\xC3\xA9"
         "cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        for (const std::string mode : {"permission", "event"}) {
            ScriptedServer server(respond(http_response(200, ALLOW)));
            HookHome home;
            // The token goes in already escaped, so the file is valid JSON and parse_config()
            // accepts it; the refusal has to come from post().
            home.write_config(R"({"port":)" + std::to_string(server.port()) + R"(,"token":")" +
                              c.escaped + R"("})");
            const HookRun run =
                run_hook({{mode}, fixture("permission-request-bash.json"), home.path()});
            expect_clean_exit(run);
            if (c.sent.empty()) {
                EXPECT_EQ(run.out, mode == "permission" ? "{}" : "");
                // post() checks the token before it opens a socket, so the server does not even
                // see a connection.
                EXPECT_EQ(server.connections(), 0);
            } else {
                EXPECT_EQ(run.out, mode == "permission" ? ALLOW_PRINTED : "");
                const std::vector<ReceivedRequest> requests = server.requests();
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(requests[0].tokens, std::vector<std::string>{c.sent});
            }
        }
    }
}

// With the app not running Claude Code must not wait: a permission would otherwise hold it for 120
// s (the runner's deadline is half of that).
TEST(HookCommand, WithoutARunningAppAnswersAtOnce) {
    std::uint16_t stale_port = 0;
    {
        // Lives just long enough to obtain a port. After this block its number is still known but
        // nobody listens there, as with a hook.json left behind by an app that has quit.
        ScriptedServer gone(stay_silent());
        stale_port = gone.port();
    }
    HookHome stale;
    stale.write_config(stale_port, TOKEN);
    HookHome empty;
    HookHome directory;
    // Makes a folder at the path of hook.json itself. Opening a folder for reading succeeds, so it
    // is the check for a regular file that turns it away.
    std::filesystem::create_directories(directory.config_path());

    struct Case {
        const char* name;
        // No value leaves HOME unset, while an empty string sets it to nothing; load_config()
        // tests for the two separately.
        std::optional<std::string> home;
    };
    const Case cases[] = {
        {"nobody listens on the port", stale.path()},
        {"no hook.json", empty.path()},
        {"hook.json is a folder", directory.path()},
        {"home does not exist", empty.path() + "/missing"},
        {"HOME unset", std::nullopt},
        {"HOME empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HookRun permission =
            run_hook({{"permission"}, fixture("permission-request-bash.json"), c.home});
        expect_clean_exit(permission);
        EXPECT_EQ(permission.out, "{}");
        const HookRun event = run_hook({{"event"}, fixture("post-tool-use-write.json"), c.home});
        expect_clean_exit(event);
        EXPECT_EQ(event.out, "");
    }
}

TEST(HookCommand, AbandonsAnEventAtItsTimeLimit) {
    // Ten times the event's limit: a run still going then has no working limit.
    const std::chrono::seconds deadline(20);
    {
        SCOPED_TRACE("silent server");
        // The request goes out and no reply comes, so the timer in exchange_within() ends the run.
        // The empty braces stand for no extra environment and are there to reach the deadline
        // parameter.
        const Exchange exchange(stay_silent(), "event", fixture("post-tool-use-write.json"), {},
                                deadline);
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "");
    }
    {
        // Every byte arrives well within any per-read timeout, but the whole reply would take
        // 60 s: only a limit over the whole exchange ends it.
        SCOPED_TRACE("trickling server");
        // Shared with the server's script, which raises it when its connection is gone. It is
        // atomic because the script may run on another thread, and the shared pointer keeps it
        // alive for both sides.
        const auto cut_off = std::make_shared<std::atomic<bool>>(false);
        // 600 bytes over 60 s is one byte each 100 ms, so the command's 2 s run out with most of
        // the body still to come.
        const Exchange exchange(
            trickle("HTTP/1.1 200 OK\r\ncontent-length: 600\r\n\r\n", 600, cut_off), "event",
            fixture("post-tool-use-write.json"), {}, deadline);
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "");
        // The server notices the hang-up at its next byte.
        for (int i = 0; i < 50 && !*cut_off; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(*cut_off);
    }
}

TEST(HookCommand, PostsTheInputUpToFourMebibytes) {
    // The value of INPUT_LIMIT in main.cpp; the two must change together.
    constexpr std::size_t limit = 4'194'304;
    std::string large(5'000'000, ' ');
    // A letter at each seventh byte, the rest blanks: a, h, o, v, c and so on. As 7 and 26 share
    // no factor, all 26 letters take part and the pattern repeats after 182 bytes, so most
    // misplaced pieces show up in the comparison.
    for (std::size_t i = 0; i < large.size(); i += 7) {
        large[i] = static_cast<char>('a' + i % 26);
    }
    struct Case {
        const char* name;
        std::string input;
        std::string posted;
        std::string reply;  // what the hook server answers to such a body
    };
    // Empty input is still input: it is posted with an empty body, unlike input that failed or
    // timed out. Beyond the limit the first 4,194,304 bytes are posted and the remaining 805,696
    // are left unread.
    const Case cases[] = {
        {"empty", "", "", http_response(400, "{}")},
        {"exactly the limit", large.substr(0, limit), large.substr(0, limit),
         http_response(413, "")},
        {"beyond the limit", large, large.substr(0, limit), http_response(413, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exchange exchange(respond(c.reply), "permission", c.input);
        expect_clean_exit(exchange.run);
        EXPECT_EQ(exchange.run.out, "{}");
        const std::vector<ReceivedRequest> requests = exchange.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // A plain comparison in EXPECT_TRUE, because EXPECT_EQ would print megabytes of text on a
        // failure; the size says enough.
        EXPECT_TRUE(requests[0].body == c.posted)
            << "posted " << requests[0].body.size() << " bytes";
    }
}

TEST(HookCommand, PrintsTheUsageForAnyOtherModeAfterReadingTheInput) {
    // Larger than a pipe's buffer, so that the whole input goes in only if the command reads it.
    const std::string input(1 << 20, 'x');
    // Modes are matched exactly, so another case or a trailing blank makes them unknown. The first
    // entry passes no argument, which main() treats like an empty one. The last shows that only
    // the first argument is looked at.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {""},
                                               {"Permission"},
                                               {"EVENT"},
                                               {"events"},
                                               {"permission "},
                                               {"usage", "permission"}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : "\"" + args[0] + "\"");
        ScriptedServer server(respond(http_response(200, ALLOW)));
        HookHome home;
        home.write_config(server.port(), TOKEN);
        const HookRun run = run_hook({args, input, home.path()});
        // The checks of expect_clean_exit are spelled out here because standard error must hold
        // the usage text instead of being empty.
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, USAGE);
        EXPECT_EQ(run.input_taken, input.size());
        // hook.json is valid and is even loaded, since the input was read in full; the unknown
        // mode alone keeps the command from posting.
        EXPECT_EQ(server.connections(), 0);
    }
}

TEST(HookCommand, GoesStraightToTheServerWhateverTheProxySettings) {
    // Answers DENY where the real server answers ALLOW, so a run that went through the proxy would
    // also show in the output.
    ScriptedServer proxy(respond(http_response(200, DENY)));
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The no_proxy variables are set to nothing so that no exemption for the loopback address can
    // hide a use of the proxy.
    const Exchange exchange(
        respond(http_response(200, ALLOW)), "permission", fixture("permission-request-bash.json"),
        {"http_proxy=" + proxy_url, "HTTP_PROXY=" + proxy_url, "all_proxy=" + proxy_url,
         "ALL_PROXY=" + proxy_url, "no_proxy=", "NO_PROXY="});
    expect_clean_exit(exchange.run);
    EXPECT_EQ(exchange.run.out, ALLOW_PRINTED);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(HookCommand, IgnoresAFailureToWriteItsAnswer) {
    ScriptedServer server(respond(http_response(200, ALLOW)));
    HookHome with_server;
    with_server.write_config(server.port(), TOKEN);
    HookHome without_app;
    // The two homes lead to the two kinds of answer, a decision reprinted from a reply and the
    // neutral "{}", and neither may fail the run when it cannot be written.
    for (const HookHome* home : {&with_server, &without_app}) {
        SCOPED_TRACE(home == &with_server ? "decision" : "no hook.json");
        HookCall call({"permission"}, fixture("permission-request-bash.json"), home->path());
        // Makes the write of the answer fail. The exit status must still be 0, which is why main()
        // ignores SIGPIPE: by default that signal would end the process.
        call.close_stdout = true;
        expect_clean_exit(run_hook(call));
    }
    // The run with a server still delivered its request, as the failure comes later, at the
    // output; the run without hook.json sent none.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace hook_test

// Typed decoding and encoding of representative phone messages, with nlohmann::json's DOM parse of
// the same bytes as the reference.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include <vesk/proto/messages.hpp>

namespace proto = vesk::proto;
using proto::AgentMessage;
using proto::ClientMessage;

namespace {

// The one ClientMessage among the four samples, so the templates below are instantiated for both
// message types.
ClientMessage hello() {
    return ClientMessage::Hello{{1, 1, {proto::Encoding::json}, {}, "Anna's iPhone", "1.4.2"}};
}

// Twenty entries that share their long strings and differ in id, state, times and approval count,
// so the text is dominated by repeated objects with the same members.
AgentMessage sessions() {
    proto::SessionList list;
    for (int i = 0; i < 20; ++i) {
        proto::AgentSession s;
        // The suffix runs from 10 to 29, always two digits, so each id is distinct and all have
        // the same length.
        s.id = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e" + std::to_string(10 + i);
        s.tool = "claude";
        s.title = "Refactor the frame codec and its tests";
        s.project = "/Users/anna/src/brindlex";
        // Indexes 0, 3, 6 and so on to 18 are working: 7 sessions, against 13 idle.
        s.state = i % 3 == 0 ? proto::SessionState::working : proto::SessionState::idle;
        s.started_at_ms = 1765000000000 + static_cast<std::uint64_t>(i);
        s.state_since_ms = 1765000100000 + static_cast<std::uint64_t>(i);
        s.last_prompt = "Please make the reader strict about duplicate members";
        s.last_reply = "Done: the reader now refuses a member given twice, with a test.";
        s.activity = "Edit core/vesk-proto/src/json.cpp";
        s.permission_mode = "default";
        s.approvals_granted = static_cast<std::uint32_t>(i);
        list.sessions.push_back(s);
    }
    return AgentMessage::Sessions{list};
}

AgentMessage approval() {
    proto::ApprovalRequest r;
    r.id = "9f8e7d6c5b4a3f2e";
    r.session_id = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";
    r.tool_name = "AskUserQuestion";
    r.title = "Claude has 2 questions";
    r.detail = "Which database should the service use?";
    r.expires_at_ms = 1765000110000;
    // The deepest nesting of the samples: an array of questions, each with its own array of
    // options, two in the first and three in the second.
    r.questions = {
        {"Which database should the service use?",
         "Database",
         {{"PostgreSQL", "Relational, strong consistency"}, {"SQLite", "Embedded, single file"}},
         false},
        {"Which features do you want?",
         "Features",
         {{"Auth", "Sign-in"}, {"Search", "Full text"}, {"Export", "CSV and JSON"}},
         true},
    };
    return AgentMessage::ApprovalRequested{r};
}

AgentMessage metrics() {
    proto::SystemMetrics m{23.75f, {}, 12'884'901'888ull, 34'359'738'368ull};
    // The steps of 5.125 run from 0 to 76.875 and are exact in binary floating point, so the
    // numbers written stay short.
    for (int i = 0; i < 16; ++i)
        m.per_core_percent.push_back(static_cast<float>(i) * 5.125f);
    return AgentMessage::Metrics{m};
}

template <class Message>
void decode(benchmark::State& state, const Message& message) {
    // Encoded once, ahead of the loop, so the timing covers decoding alone.
    const std::string text = proto::encode(message);
    for (auto _ : state) {
        auto decoded = proto::decode<Message>(text);
        benchmark::DoNotOptimize(decoded);
    }
    // Every iteration reads the same text, so the total is a plain product: 1000 iterations over
    // 300 bytes count as 300,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Message>
void nlohmann_parse(benchmark::State& state, const Message& message) {
    const std::string text = proto::encode(message);
    for (auto _ : state) {
        // Builds the generic tree only; no typed message is filled from it. Malformed text would
        // throw here and end the run.
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Message>
void encode(benchmark::State& state, const Message& message) {
    // Lives outside the loop so that its storage is reused: clear() drops the text but keeps the
    // capacity, and growing the buffer is paid for in the first rounds, not in each.
    std::string out;
    for (auto _ : state) {
        out.clear();
        proto::encode(message, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The size is that of the last encoding, which stands for all of them because the message
    // never changes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// The macro wraps the call in a lambda, so hello() is built when the benchmark runs, before its
// timed loop, and the argument's type selects Message.
BENCHMARK_CAPTURE(decode, hello, hello());
BENCHMARK_CAPTURE(nlohmann_parse, hello, hello());
BENCHMARK_CAPTURE(encode, hello, hello());
BENCHMARK_CAPTURE(decode, sessions_20, sessions());
BENCHMARK_CAPTURE(nlohmann_parse, sessions_20, sessions());
BENCHMARK_CAPTURE(encode, sessions_20, sessions());
BENCHMARK_CAPTURE(decode, approval_questions, approval());
BENCHMARK_CAPTURE(nlohmann_parse, approval_questions, approval());
BENCHMARK_CAPTURE(encode, approval_questions, approval());
BENCHMARK_CAPTURE(decode, metrics_16_cores, metrics());
BENCHMARK_CAPTURE(nlohmann_parse, metrics_16_cores, metrics());
BENCHMARK_CAPTURE(encode, metrics_16_cores, metrics());

}  // namespace

BENCHMARK_MAIN();

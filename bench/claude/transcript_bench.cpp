// Reading a session's history from a 32 MiB transcript, with a plain read of the same file as the
// reference. In the sparse transcript every turn carries about a megabyte of tool output, so too
// few messages lie near the end and every window up to the largest one is read: the worst case.
// In the dense one the last megabyte already holds enough messages.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <vesk/agent/claude/transcript.hpp>

namespace fs = std::filesystem;
namespace transcript = vesk::agent::claude::transcript;

namespace {

constexpr std::size_t FILE_SIZE = std::size_t{32} << 20;

// Source text as a tool result carries it: JSON-escaped quotes, tabs and line feeds, and a little
// non-ASCII text.
std::string escaped_source(std::size_t bytes) {
    static const std::string line =
        R"(\texport function total(items, discount = 0) {\n\t\treturn items.reduce((sum, )"
        R"(item) => sum + item.price * (1 - discount), 0); // \"Gesamtbetrag\" für )"
        "den Warenkorb \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9\\n";
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes)
        out += line;
    return out;
}

std::string envelope(const std::string& uuid) {
    return R"("sessionId":"7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11","cwd":"/home/dev/src/webshop",)"
           R"("version":"2.1.40","gitBranch":"main","userType":"external","isSidechain":false,)"
           R"("uuid":")" +
           uuid + R"(","timestamp":"2026-12-16T08:00:01.120Z",)";
}

// One turn: a prompt, a reply with a tool call, the tool's result (in the message and again in
// "toolUseResult", as Claude Code writes it) and a closing reply.
std::string turn(int n, std::size_t output_bytes) {
    const std::string id = std::to_string(n);
    const std::string output = escaped_source(output_bytes);
    std::string t;
    t += "{" + envelope("u" + id) +
         R"("type":"user","message":{"role":"user","content":"Run the cart tests again, turn )" +
         id + R"("}})" + "\n";
    t += "{" + envelope("a" + id) + R"("type":"assistant","message":{"id":"msg_)" + id +
         R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[)"
         R"({"type":"thinking","thinking":"The suite lives in test/.","signature":"EqoB"},)"
         R"({"type":"text","text":"Running the suite."},{"type":"tool_use","id":"toolu_)" +
         id + R"(","name":"Bash","input":{"command":"npm test"}}]}})" + "\n";
    t += "{" + envelope("r" + id) +
         R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + id +
         R"(","type":"tool_result","content":")" + output + R"("}]},"toolUseResult":{"stdout":")" +
         output + R"(","stderr":"","interrupted":false}})" + "\n";
    t += "{" + envelope("b" + id) + R"("type":"assistant","message":{"id":"msg_b)" + id +
         R"(","type":"message","role":"assistant","content":[{"type":"text","text":"All tests )"
         R"(pass."}]}})" +
         "\n";
    return t;
}

fs::path write_transcript(const char* name, std::size_t output_bytes) {
    const fs::path path = fs::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::size_t written = 0;
    for (int n = 0; written < FILE_SIZE; ++n) {
        const std::string t = turn(n, output_bytes);
        out << t;
        written += t.size();
    }
    return path;
}

// Written once, on first use, and removed when the program ends.
class TempTranscript {
  public:
    TempTranscript(const char* name, std::size_t output_bytes)
        : path_(write_transcript(name, output_bytes)) {}
    TempTranscript(const TempTranscript&) = delete;
    TempTranscript& operator=(const TempTranscript&) = delete;
    ~TempTranscript() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path& sparse() {
    static const TempTranscript transcript("vesk-bench-sparse.jsonl", 512 * 1024);
    return transcript.path();
}

const fs::path& dense() {
    static const TempTranscript transcript("vesk-bench-dense.jsonl", 2 * 1024);
    return transcript.path();
}

void plain_read(benchmark::State& state, const fs::path& path) {
    const auto size = fs::file_size(path);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<char[]> buffer(new char[size]);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, buffer.get() + got, size - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void read_history(benchmark::State& state, const fs::path& path) {
    std::size_t items = 0;
    for (auto _ : state) {
        auto history = transcript::read_history(path);
        items = history.size();
        benchmark::DoNotOptimize(history);
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

void BM_PlainRead32MiB(benchmark::State& state) {
    plain_read(state, sparse());
}
void BM_ReadHistorySparse32MiB(benchmark::State& state) {
    read_history(state, sparse());
}
void BM_ReadHistoryDense32MiB(benchmark::State& state) {
    read_history(state, dense());
}

BENCHMARK(BM_PlainRead32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistorySparse32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistoryDense32MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

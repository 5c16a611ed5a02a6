#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include <brindlex/runtime/process_runner.hpp>

namespace brindlex {

// The test double of ProcessRunner: starts nothing, records every command and answers each run
// with what `answer` gives (none given: not started). Safe from any thread.
class FakeProcessRunner final : public ProcessRunner {
  public:
    using Answer = std::function<RunResult(const Command&)>;

    explicit FakeProcessRunner(Answer answer = {}) : answer_(std::move(answer)) {}

    RunResult run(const Command& command, RunLimits limits) override;
    bool launch(const Command& command) override;

    // The commands run or launched so far, in order.
    std::vector<Command> commands() const;

    // A finished run that printed `output` and exited with `code`.
    static RunResult finished(std::string output, int code = 0);

  private:
    const Answer answer_;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
};

}  // namespace brindlex

/*
 * Records each command under the mutex before replying, so commands() already shows a run whose
 * answer is still being computed.
 */
#include <brindlex/runtime-doubles/fake_process_runner.hpp>

namespace brindlex {

RunResult FakeProcessRunner::run(const Command& command, RunLimits) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    // Called with mutex_ released, so an answer may itself use commands() or run() without
    // deadlocking.
    return answer_ ? answer_(command) : RunResult{};
}

bool FakeProcessRunner::launch(const Command& command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    return true;
}

std::vector<Command> FakeProcessRunner::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

RunResult FakeProcessRunner::finished(std::string output, int code) {
    return RunResult{RunResult::End::finished, ExitStatus{code, false}, std::move(output)};
}

}  // namespace brindlex

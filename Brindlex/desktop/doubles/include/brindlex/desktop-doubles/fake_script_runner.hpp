#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <brindlex/desktop/script_runner.hpp>

namespace brindlex {

// The test double of ScriptRunner: records every source and answers with what `answer` gives for
// it (none given: no result). Safe from any thread.
class FakeScriptRunner final : public ScriptRunner {
  public:
    using Answer = std::function<ScriptOutcome(std::string_view source)>;

    explicit FakeScriptRunner(Answer answer = {}) : answer_(std::move(answer)) {}

    ScriptOutcome run(std::string_view source) override {
        {
            std::lock_guard lock(mutex_);
            sources_.emplace_back(source);
        }
        return answer_ ? answer_(source) : ScriptOutcome{};
    }

    std::vector<std::string> sources() const {
        std::lock_guard lock(mutex_);
        return sources_;
    }

  private:
    const Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::string> sources_;
};

}  // namespace brindlex

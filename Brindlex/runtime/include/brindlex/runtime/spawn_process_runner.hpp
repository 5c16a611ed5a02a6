#pragma once

#include <brindlex/runtime/process_runner.hpp>

namespace brindlex {

// The system's ProcessRunner: every tool a Subprocess.
class SpawnProcessRunner final : public ProcessRunner {
  public:
    RunResult run(const Command& command, RunLimits limits) override;
    bool launch(const Command& command) override;
};

// The process-wide runner the services use.
ProcessRunner& systemProcessRunner();

}  // namespace brindlex

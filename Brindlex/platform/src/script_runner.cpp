#include <brindlex/platform/script_runner.hpp>

#include <brindlex/platform/unsupported_script_runner.hpp>

namespace brindlex {

ScriptRunner& systemScriptRunner() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static auto* const runner = new UnsupportedScriptRunner;
    return *runner;
}

}  // namespace brindlex

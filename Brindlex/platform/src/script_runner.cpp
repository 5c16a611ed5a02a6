#include <brindlex/platform/script_runner.hpp>

#include <brindlex/platform/unsupported_script_runner.hpp>

namespace brindlex {

ScriptRunner& systemScriptRunner() {
    static UnsupportedScriptRunner runner;
    return runner;
}

}  // namespace brindlex

/*
 * Makes UnsupportedScriptRunner the script runner that systemScriptRunner() hands out, held by
 * neverDestroyed.
 */
#include <brindlex/platform/script_runner.hpp>

#include <brindlex/platform/never_destroyed.hpp>
#include <brindlex/platform/unsupported_script_runner.hpp>

namespace brindlex {

ScriptRunner& systemScriptRunner() {
    return neverDestroyed<UnsupportedScriptRunner>();
}

}  // namespace brindlex

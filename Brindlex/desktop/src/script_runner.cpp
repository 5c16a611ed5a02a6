/*
 * Supplies an UnsupportedScriptRunner, obtained through neverDestroyed, wherever the system's
 * script runner is asked for.
 */
#include <brindlex/desktop/script_runner.hpp>

#include <brindlex/desktop/unsupported_script_runner.hpp>
#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

ScriptRunner& systemScriptRunner() {
    return neverDestroyed<UnsupportedScriptRunner>();
}

}  // namespace brindlex

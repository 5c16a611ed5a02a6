/*
 * Answers the controller's calls without network or files: a call is logged first, then the shared
 * script decides whether it throws or what it returns. Because logging comes first, failed calls
 * appear in the log as well. Installing and uninstalling hooks write their result back to the
 * script, which later state queries read.
 */
#include <brindlex/controller-doubles/fake_vesk_agent.hpp>

namespace brindlex {

veskcore::ClaudeHooksState FakeVeskAgent::claudeHooksState(std::string_view path) const {
    log_->add("claudeHooksState " + std::string(path));
    return script_->hooks;
}

void FakeVeskAgent::closePairing() const {
    log_->add("closePairing");
}

void FakeVeskAgent::installClaudeHooks(std::string_view path) const {
    log_->add("installClaudeHooks " + std::string(path));
    if (script_->installError) {
        throw *script_->installError;
    }
    // Reached only without an error, so a failed install leaves the earlier state standing.
    script_->hooks = veskcore::ClaudeHooksState::installed;
}

std::string FakeVeskAgent::openPairing(std::string_view instance) const {
    log_->add("openPairing " + std::string(instance));
    if (script_->openPairingError) {
        throw *script_->openPairingError;
    }
    // The counter makes each token differ: the first successful call gives t1, the next t2, and a
    // failed one uses up no number. The instance is inserted unescaped, so a quote in it would
    // break the JSON.
    return R"({"v":1,"instance":")" + std::string(instance) + R"(","token":"t)" +
           std::to_string(++pairings_) + R"("})";
}

std::vector<veskcore::PairedDeviceRecord> FakeVeskAgent::pairedDevices() const {
    return {};
}

std::uint64_t FakeVeskAgent::pairingTtlSeconds() const {
    return script_->pairingTtl;
}

bool FakeVeskAgent::revoke(std::string_view spki) const {
    log_->add("revoke " + std::string(spki));
    return true;
}

void FakeVeskAgent::sendLayout(std::string_view spki, std::string_view json) const {
    log_->add("sendLayout " + std::string(spki) + " " + std::string(json));
}

void FakeVeskAgent::setAllowedActions(const std::vector<std::string>& names) const {
    std::string line = "setAllowedActions";
    for (const auto& name : names) {
        line += " " + name;
    }
    log_->add(line);
}

void FakeVeskAgent::setMirror(std::string_view spki, bool active, std::uint32_t page) const {
    log_->add("setMirror " + std::string(spki) + " " + std::to_string(active) + " " +
              std::to_string(page));
}

std::uint16_t FakeVeskAgent::start(std::uint16_t port) const {
    log_->add("start " + std::to_string(port));
    // With the default script, start(0) returns 49200 and start(5000) returns 5000; with 5000 in
    // busyPorts the latter throws instead.
    if (script_->busyPorts.contains(port) || (port == 0 && script_->portZeroFails)) {
        throw veskcore::VeskError::network("Address already in use (os error 98)");
    }
    return port == 0 ? script_->freePort : port;
}

void FakeVeskAgent::stop() const {
    log_->add("stop");
}

void FakeVeskAgent::stop(std::function<void()> released) const {
    // Logs a single "stop", then runs the callback on the caller's thread before returning; an
    // empty function would throw here.
    stop();
    released();
}

void FakeVeskAgent::uninstallClaudeHooks() const {
    log_->add("uninstallClaudeHooks");
    if (script_->uninstallError) {
        throw *script_->uninstallError;
    }
    script_->hooks = veskcore::ClaudeHooksState::notInstalled;
}

void FakeVeskAgent::updateMedia(const veskcore::MediaStateRecord& state,
                                const std::optional<veskcore::Bytes>& artwork) const {
    // A missing title leaves two spaces before the size, and missing artwork reads as 0, just like
    // empty artwork.
    log_->add("updateMedia " + state.title.value_or("") + " " +
              std::to_string(artwork ? artwork->size() : 0));
}

void FakeVeskAgent::updateWidget(std::string_view key, std::string_view json) const {
    log_->add("updateWidget " + std::string(key) + " " + std::string(json));
}

}  // namespace brindlex

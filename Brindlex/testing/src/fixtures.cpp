/*
 * Test fixtures that start a private sound server or session bus before each test, or skip the
 * test and name the tool that is not installed.
 */
#include <brindlex/testing/fixtures.hpp>

#include <iostream>

namespace brindlex::testing {

void PulseFixture::SetUp() {
    if (const auto missing = PrivatePulseServer::missing()) {
        GTEST_SKIP() << *missing << " is not installed: " << untested_ << " is not tested";
    }
    server_.emplace();
    std::cerr << "the private PulseAudio server took " << server_->startTime().count()
              << " ms to come up\n";
}

PrivateBusFixture::PrivateBusFixture(QString clientName, std::string untested,
                                     std::initializer_list<std::optional<std::string>> needs)
    : clientName_(std::move(clientName)), untested_(std::move(untested)), needs_(needs) {
    // Put in front, so that a missing daemon is the first thing a skip reports.
    needs_.insert(needs_.begin(), PrivateSessionBus::missing());
}

void PrivateBusFixture::SetUp() {
    for (const auto& missing : needs_) {
        if (missing) {
            GTEST_SKIP() << *missing << " is not installed"
                         << (untested_.empty() ? "" : ": " + untested_ + " is not tested");
        }
    }
    // Started only after the checks, because the client connection needs the bus's address.
    bus_.emplace(activatable_);
    client_ = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), clientName_);
    ASSERT_TRUE(client_.isConnected());
}

void PrivateBusFixture::TearDown() {
    // Also runs after a skip, when no connection of this name was opened.
    QDBusConnection::disconnectFromBus(clientName_);
}

}  // namespace brindlex::testing

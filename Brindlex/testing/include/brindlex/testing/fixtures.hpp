#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QString>

#include <brindlex/testing/desktop_services.hpp>

namespace brindlex::testing {

// A test against a PulseAudio server of its own, `server_`, which SetUp starts; a test whose
// tools are not installed is skipped, saying that `untested` is not tested. A test's own SetUp
// calls this one first and returns when the test is skipped.
class PulseFixture : public ::testing::Test {
  protected:
    explicit PulseFixture(std::string untested) : untested_(std::move(untested)) {}

    void SetUp() override;

    std::optional<PrivatePulseServer> server_;

  private:
    std::string untested_;
};

// A test on a D-Bus session bus of its own, `bus_`, with the test's connection to it, `client_`,
// which SetUp makes under `clientName` and TearDown closes. A test is skipped when the bus or
// another of the tools it `needs` (what each missing() gave) is not installed, saying that
// `untested` is not tested when it names something. A test's own SetUp calls this one first and
// returns when the test is skipped; its own TearDown calls this one last.
class PrivateBusFixture : public ::testing::Test {
  protected:
    PrivateBusFixture(QString clientName, std::string untested = {},
                      std::initializer_list<std::optional<std::string>> needs = {});

    void SetUp() override;
    void TearDown() override;

    // The services the bus starts when their names are first called, set before SetUp.
    std::vector<ActivatableService> activatable_;
    std::optional<PrivateSessionBus> bus_;
    QDBusConnection client_{""};

  private:
    QString clientName_;
    std::string untested_;
    std::vector<std::optional<std::string>> needs_;
};

}  // namespace brindlex::testing

// Calls without waiting on a session bus of the test's own: the bus daemon's own property, a name
// nobody owns, and names that take every call and never answer.

#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <QStringList>

#include <brindlex/dbus-calls/bus_answer.hpp>
#include <brindlex/testing/bus_services.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using testing::serveMainQueueUntil;

const QString busName = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

class BusAnswerTest : public testing::PrivateBusFixture {
  protected:
    BusAnswerTest() : PrivateBusFixture("answers") {}

    // The answer to the property, once it came.
    std::optional<BusAnswer> ask(const BusProperty& property, int timeoutMs = -1) {
        std::optional<BusAnswer> answer;
        askProperty(
            client_, property, &context_, [&](const BusAnswer& given) { answer = given; },
            timeoutMs);
        EXPECT_FALSE(answer);  // never before the call returns
        serveMainQueueUntil([&] { return answer.has_value(); });
        return answer;
    }

    QObject context_;
};

TEST_F(BusAnswerTest, HandsOnAPropertysValueOrWhyThereIsNone) {
    const auto interfaces = ask({busName, busPath, busName, QStringLiteral("Interfaces")});
    ASSERT_TRUE(interfaces && interfaces->value);
    EXPECT_EQ(interfaces->value->userType(), QMetaType::QStringList);  // out of its variant
    EXPECT_FALSE(interfaces->timedOut());
    EXPECT_EQ(interfaces->sender, busName);

    const auto nobody = ask({QStringLiteral("org.example.Nobody"), QStringLiteral("/"),
                             QStringLiteral("org.example.Nobody"), QStringLiteral("Name")});
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(nobody->value);
    EXPECT_EQ(nobody->error.type(), QDBusError::ServiceUnknown);
    EXPECT_FALSE(nobody->timedOut());
}

TEST_F(BusAnswerTest, TellsACallThatTimedOutFromOneRefused) {
    testing::SilentPlayers silent(bus_->address(), 1);
    const auto hung =
        ask({QStringLiteral("org.mpris.MediaPlayer2.silent1"),
             QStringLiteral("/org/mpris/MediaPlayer2"),
             QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus")},
            200);
    ASSERT_TRUE(hung);
    EXPECT_FALSE(hung->value);
    EXPECT_TRUE(hung->timedOut());
}

// An answer that comes for an object gone meanwhile reaches nothing.
TEST_F(BusAnswerTest, DropsTheAnswerOfAContextGoneMeanwhile) {
    testing::SilentPlayers silent(bus_->address(), 1);
    bool answered = false;
    auto context = std::make_unique<QObject>();
    callThen(
        client_,
        QDBusMessage::createMethodCall(QStringLiteral("org.mpris.MediaPlayer2.silent1"),
                                       QStringLiteral("/org/mpris/MediaPlayer2"),
                                       QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                       QStringLiteral("Next")),
        context.get(), [&](const BusAnswer&) { answered = true; }, 100);
    context.reset();
    serveMainQueueUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace brindlex

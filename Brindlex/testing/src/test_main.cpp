// The main of every app test program: a QApplication on Qt's offscreen platform, so that tests
// can drive real widgets with QTest and use the main queue, and the app's log on standard error
// rather than in the system log.

#include <gtest/gtest.h>
#include <QApplication>

#include <brindlex/runtime/log.hpp>
#include <brindlex/testing/helpers.hpp>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    brindlex::setLogSink(&brindlex::testing::stderrLog());
    return RUN_ALL_TESTS();
}

// The main of every app test program: a QApplication on Qt's offscreen platform, so that tests
// can drive real widgets with QTest and use the main queue, and the app's log on standard error
// rather than in the system log.

#include <cstdio>

#include <gtest/gtest.h>
#include <QApplication>

#include <brindlex/platform/log.hpp>

namespace {

class StderrLog final : public brindlex::LogSink {
  public:
    void write(brindlex::LogLevel level, std::string_view category,
               std::string_view message) override {
        std::fprintf(stderr, "log %s %.*s: %.*s\n",
                     level == brindlex::LogLevel::info ? "info" : "error",
                     static_cast<int>(category.size()), category.data(),
                     static_cast<int>(message.size()), message.data());
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    StderrLog log;
    brindlex::setLogSink(&log);
    return RUN_ALL_TESTS();
}

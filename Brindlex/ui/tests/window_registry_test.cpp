// The registry of the app's single windows: one window per id, brought forward when it exists,
// destroyed when it closes, placed and sized as its scene says.
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <brindlex/ui/window_registry.hpp>

#include "ui_fixture.hpp"

namespace brindlex {
namespace {

// Runs a window registry with two scenes whose factories both count their calls in one counter, so
// a test can tell a window brought back from one built anew. The "layout" scene gives its size to
// the registry, while "pairing" gives none and lets its own content fix it. The tests open, close
// and minimise windows by id and compare pointers, counter and geometry. GoogleTest builds a new
// fixture for each test, so the counter starts at 0 every time.
class WindowRegistryTest : public ::testing::Test {
  protected:
    WindowRegistryTest() {
        registry_.add("layout", {.title = "Phone Layout",
                                 .make =
                                     [this] {
                                         ++made_;
                                         return std::make_unique<QWidget>();
                                     },
                                 .defaultSize = QSize(1220, 680)});
        registry_.add("pairing", {.title = "Pair Phone",
                                  .make =
                                      [this] {
                                          ++made_;
                                          auto window = std::make_unique<QWidget>();
                                          auto* lines = new QVBoxLayout(window.get());
                                          // The style's default margins would be added around the
                                          // content, and the window would no longer measure 300 by
                                          // 200.
                                          lines->setContentsMargins(0, 0, 0, 0);
                                          // Ties the window's minimum and maximum size to the
                                          // layout's size hint, which is what makes them equal in
                                          // the sizes test.
                                          lines->setSizeConstraint(QLayout::SetFixedSize);
                                          auto* content = new QWidget(window.get());
                                          content->setFixedSize(300, 200);
                                          lines->addWidget(content);
                                          return window;
                                      },
                                  .defaultSize = std::nullopt});
    }

    WindowRegistry registry_;
    int made_ = 0;
};

TEST_F(WindowRegistryTest, OpensEachWindowOnceAndBringsItForward) {
    QWidget* first = registry_.open("layout");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_EQ(first->windowTitle(), "Phone Layout");
    EXPECT_EQ(registry_.open("layout"), first);
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(registry_.window("layout"), first);
    EXPECT_EQ(registry_.window("pairing"), nullptr);
    // No scene was added under this id, so there is nothing to make and the result is null.
    EXPECT_EQ(registry_.open("settings"), nullptr);
    EXPECT_FALSE(registry_.has("settings"));
}

TEST_F(WindowRegistryTest, AClosedWindowIsDestroyedAndTheNextOpeningStartsAfresh) {
    // A QPointer turns null when its widget is destroyed, so the test can wait for that without
    // touching a dangling pointer.
    QPointer<QWidget> first = registry_.open("pairing");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.data()));
    first->close();  // its close box
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
    EXPECT_EQ(registry_.window("pairing"), nullptr);

    QPointer<QWidget> second = registry_.open("pairing");
    EXPECT_EQ(made_, 2);
    registry_.close("pairing");
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }));

    // Minimising is not closing.
    QPointer<QWidget> third = registry_.open("pairing");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(third.data()));
    third->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(third.isNull());
    // Opening a minimised window must give the same widget back, restored, not a new one.
    EXPECT_EQ(registry_.open("pairing"), third.data());
    EXPECT_FALSE(third->isMinimized());
}

TEST_F(WindowRegistryTest, SizesAndCentresWindowsAsTheirScenesSay) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* id;
        QSize size;
    };
    // Both windows stay open after the loop, which the lookups of "pairing" below need.
    for (const Case& c : {Case{"layout", QSize(1220, 680)}, Case{"pairing", QSize(300, 200)}}) {
        QWidget* window = registry_.open(c.id);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->size(), c.size) << c.id;
        // Horizontal and vertical offsets are added: 2 and 2 pass, 3 and 2 do not.
        EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 4)
            << c.id;
    }
    // A window as large as its content cannot be resized.
    EXPECT_EQ(registry_.window("pairing")->minimumSize(),
              registry_.window("pairing")->maximumSize());
}

}  // namespace
}  // namespace brindlex

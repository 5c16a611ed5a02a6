#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <veskcore/layout_ops.hpp>

#include <brindlex/controller-doubles/controller_fixture.hpp>

namespace brindlex {

// Saves what the widget shows as a PNG under the build's test output, for a person to look at.
inline void saveScreenshot(QWidget& widget, const std::string& name) {
    const std::filesystem::path folder = BRINDLEX_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    QApplication::processEvents();
    widget.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// What assistive technology reads as the widget's name.
inline QString nameOf(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Every visible widget of the type under `root` whose accessible name is `name`.
template <class Widget = QWidget>
QList<Widget*> visibleNamed(const QWidget& root, const QString& name) {
    QList<Widget*> found;
    for (Widget* widget : root.findChildren<Widget*>()) {
        if (widget->isVisible() && nameOf(widget) == name) {
            found.push_back(widget);
        }
    }
    return found;
}

// The one visible widget of the type under `root` with that accessible name, or none.
template <class Widget = QWidget>
Widget* the(const QWidget& root, const QString& name) {
    const QList<Widget*> found = visibleNamed<Widget>(root, name);
    EXPECT_LE(found.size(), 1) << "more than one " << name.toStdString();
    return found.empty() ? nullptr : found.front();
}

// A click in the middle of the widget, as a person makes it.
inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QApplication::processEvents();
}

// Where the canvas shows its painted element with that accessible name (a tile by its kind's
// title, "Remove …", "Resize …"), in the canvas's coordinates; none when it is not shown.
inline std::optional<QRect> shownOn(QWidget* canvas, const QString& name) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(canvas);
    if (accessible == nullptr) {
        return std::nullopt;
    }
    std::optional<QRect> found;
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface* element = accessible->child(i);
        if (element != nullptr && element->text(QAccessible::Name) == name) {
            EXPECT_FALSE(found) << "more than one " << name.toStdString();
            const QRect global = element->rect();
            found = QRect(canvas->mapFromGlobal(global.topLeft()), global.size());
        }
    }
    return found;
}

// A click at a point of the widget.
inline void clickAt(QWidget* widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QApplication::processEvents();
}

// The colour the window shows at a point of one of its widgets.
inline QColor colourAt(QWidget& window, QWidget* widget, QPoint at) {
    const QImage shot = window.grab().toImage();
    const QPoint point = widget->mapTo(&window, at) * shot.devicePixelRatio();
    return shot.pixelColor(point);
}

// A controller on doubles with the "Phone Layout" window over it.
class WindowTest : public ControllerTest {
  protected:
    void SetUp() override { controller_ = make(); }

    void TearDown() override {
        delete window_.data();
        controller_.reset();
    }

    LayoutEditorWindow& open() {
        window_ = new LayoutEditorWindow(
            controller_->phoneLayouts(), controller_->pairing(),
            [this](const QString& id) { opened_.push_back(id.toStdString()); });
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
        return *window_;
    }

    void layout(const std::string& spki, const std::vector<veskcore::LayoutPage>& pages) {
        controller_->phoneLayouts().receiveLayout(spki, veskcore::encodeJson(pages));
    }

    // The mirror requests made of the agent since the last call, and "sent" for each layout.
    std::vector<std::string> mirrorCalls() {
        std::vector<std::string> result;
        for (const std::string& line : agentCalls()) {
            if (line.starts_with("setMirror ")) {
                result.push_back(line.substr(10));
            } else if (line.starts_with("sendLayout ")) {
                result.push_back("sent");
            }
        }
        core_->log->clear();
        return result;
    }

    std::unique_ptr<AgentController> controller_;
    QPointer<LayoutEditorWindow> window_;
    std::vector<std::string> opened_;
};

}  // namespace brindlex

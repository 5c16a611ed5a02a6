#pragma once

#include <filesystem>
#include <string>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <brindlex/controller-doubles/controller_fixture.hpp>

namespace brindlex {

// Widget tests over a real controller on the controller tests' doubles (ControllerTest): the fake
// core and services, and a keychain and user defaults in memory.
class UiTest : public ControllerTest {
  protected:
    // The folder the tests' screenshots go to, for a person to look at.
    static std::filesystem::path outputFolder() {
        const std::filesystem::path folder = std::filesystem::path(VESK_TEST_OUTPUT_DIR) / "ui";
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Renders the widget as it is on screen and saves it as <name>.png.
    static QImage screenshot(QWidget& widget, const std::string& name) {
        QApplication::processEvents();
        const QImage image = widget.grab().toImage();
        image.save(QString::fromStdString((outputFolder() / (name + ".png")).string()));
        return image;
    }

    // What assistive technology reads for the widget.
    static QString accessibleName(QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }

    // The button inside `root`, shown as far as `root` goes, whose accessible name is `name`.
    static QAbstractButton* button(const QWidget& root, const QString& name) {
        for (auto* candidate : root.findChildren<QAbstractButton*>()) {
            if (candidate->isVisibleTo(&root) && accessibleName(candidate) == name) {
                return candidate;
            }
        }
        return nullptr;
    }
};

}  // namespace brindlex

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QSize>
#include <QString>
#include <QWidget>

namespace brindlex {

// The app's single windows by id ("layout", "launcher", "pairing"): each exists at most once.
// Opening an id brings its window forward, or makes it when there is none; closing it (its close
// box, its own buttons, `close`) destroys it, so that the next opening starts afresh. Windows are
// centred on the screen under the pointer when they first show. Lives on the main thread.
class WindowRegistry final : public QObject {
    Q_OBJECT

  public:
    struct Scene {
        QString title;
        // Makes the window, a top-level widget without a parent.
        std::function<std::unique_ptr<QWidget>()> make;
        // The first size of a window the user may resize. None: the window keeps itself as large
        // as its content (a layout with QLayout::SetFixedSize, or a fixed size of its own).
        std::optional<QSize> defaultSize;
    };

    explicit WindowRegistry(QObject* parent = nullptr);
    ~WindowRegistry() override;

    // Declares a window; an id declared again replaces its scene for the next opening.
    void add(std::string id, Scene scene);
    bool has(std::string_view id) const;
    // Shows the window, made now or brought forward, and activates it; none for an unknown id.
    QWidget* open(std::string_view id);
    void close(std::string_view id);
    // The window while it is open, else none.
    QWidget* window(std::string_view id) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Entry {
        Scene scene;
        std::unique_ptr<QWidget> window;
    };

    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace brindlex

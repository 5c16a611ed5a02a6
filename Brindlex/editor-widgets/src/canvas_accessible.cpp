/*
 * Builds the accessibility tree of the page canvas: a pane made by the factory function and, below
 * it, one small object per painted element, registered when first asked for. The element objects
 * hold just the canvas and an index and look their element up again on each query, so they follow
 * the canvas as it changes. Pane and elements number through the same named() list; if the two
 * used different lists, an index would mean different elements to them.
 */
#include "canvas_accessible.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include "phone_canvas.hpp"

namespace brindlex {

namespace {

using Kind = PhoneCanvas::Element::Kind;

// One of the canvas's painted elements, for assistive technology.
class CanvasElementAccessible final : public QAccessibleInterface {
  public:
    CanvasElementAccessible(PhoneCanvas* canvas, int index) : canvas_(canvas), index_(index) {}

    // An index past the end of the current list makes the object invalid, which is how one kept
    // from a fuller page reports that its element is gone.
    bool isValid() const override { return element().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return canvas_ ? canvas_->window()->windowHandle() : nullptr;
    }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return canvas_ ? QAccessible::queryAccessibleInterface(canvas_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        const auto shown = element();
        if (!shown) {
            return {};
        }
        switch (kind) {
            case QAccessible::Name:
                return shown->name;
            case QAccessible::Description:
                return shown->toolTip;
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto shown = element();
        if (!shown) {
            return {};
        }
        // Rounds outwards so that no painted edge is cut off: a span from 10.4 to 20.2 becomes 10
        // to 21. Mapping the corner is enough, as the size is the same in global coordinates.
        const QRect local = shown->shape.boundingRect().toAlignedRect();
        return {canvas_->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const auto shown = element();
        if (!shown) {
            state.invisible = true;
            return state;
        }
        if (shown->kind == Kind::tile) {
            state.selectable = true;
            state.selected = shown->selected;
        }
        return state;
    }

  private:
    std::optional<PhoneCanvas::Element> element() const {
        if (!canvas_) {
            return std::nullopt;
        }
        const auto all = CanvasElementAccessible::named(*canvas_);
        return index_ < static_cast<int>(all.size())
                   ? std::optional(all[static_cast<std::size_t>(index_)])
                   : std::nullopt;
    }

  public:
    // The elements with a name, in the order they are drawn: the tiles, then their controls.
    static std::vector<PhoneCanvas::Element> named(const PhoneCanvas& canvas) {
        auto all = canvas.elements();
        // Deselect entries are not offered as children. The reversal gives drawing order, on which
        // childAt() relies.
        std::erase_if(all, [](const auto& element) { return element.kind == Kind::deselect; });
        std::reverse(all.begin(), all.end());
        return all;
    }

  private:
    QPointer<PhoneCanvas> canvas_;
    int index_;
};

class CanvasAccessible final : public QAccessibleWidget {
  public:
    explicit CanvasAccessible(PhoneCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Pane) {}
    ~CanvasAccessible() override {
        // The pane registered these interfaces itself, so it must take them out of Qt's cache;
        // deleting by id destroys the objects too.
        for (const QAccessible::Id id : children_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override {
        return static_cast<int>(CanvasElementAccessible::named(canvas()).size());
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        // Fills the slots up to the requested one, so that slot i always holds the object for
        // element i: asking for child 3 first also registers 0 to 2. When the canvas shrinks the
        // surplus slots stay, kept out of reach by the range check above, and serve again when it
        // grows.
        while (static_cast<int>(children_.size()) <= index) {
            children_.push_back(
                QAccessible::registerAccessibleInterface(new CanvasElementAccessible(
                    const_cast<PhoneCanvas*>(&canvas()), static_cast<int>(children_.size()))));
        }
        return QAccessible::accessibleInterface(children_[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Looks through the registered ids alone, since an interface that child() has not made yet
        // cannot be passed in.
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (QAccessible::accessibleInterface(children_[i]) == child) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPointF point = canvas().mapFromGlobal(QPoint(x, y));
        const auto all = CanvasElementAccessible::named(canvas());
        // Searches backwards because later elements are drawn over earlier ones: a control lying
        // over its tile wins.
        for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
            if (all[static_cast<std::size_t>(i)].shape.contains(point)) {
                return child(i);
            }
        }
        return nullptr;
    }

  private:
    const PhoneCanvas& canvas() const { return *static_cast<PhoneCanvas*>(widget()); }

    // Mutable because the const child() fills it. It never shrinks, so it can be longer or shorter
    // than childCount().
    mutable std::vector<QAccessible::Id> children_;
};

}  // namespace

QAccessibleInterface* canvasAccessible(const QString& className, QObject* object) {
    // The name check is what makes the cast below valid; a null result lets Qt ask its other
    // factories.
    if (className == QLatin1String(PhoneCanvas::staticMetaObject.className())) {
        return new CanvasAccessible(static_cast<PhoneCanvas*>(object));
    }
    return nullptr;
}

}  // namespace brindlex

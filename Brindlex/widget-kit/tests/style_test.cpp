// Tints as a label shows them after it was styled more than once.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <brindlex/widget-kit/style.hpp>

namespace brindlex {
namespace {

TEST(Style, ARestyledTextTakesItsNewTintFromTheColoursItInherits) {
    struct Case {
        Tint first;
        Tint then;
    };
    // The repeated secondary pair catches a tint worked out from the label's already tinted
    // colour, which would shift further with each styling.
    const Case cases[] = {
        {Tint::green, Tint::secondary},
        {Tint::red, Tint::primary},
        {Tint::secondary, Tint::secondary},
        {Tint::primary, Tint::green},
    };
    for (const auto& c : cases) {
        QWidget parent;
        auto* label = new QLabel("connected", &parent);
        applyStyle(*label, TextStyle::caption, c.first);
        applyStyle(*label, TextStyle::caption, c.then);
        // The expected colour comes from the parent's palette, since the label's own carries the
        // first tint by then and would hide a colour left over from it.
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  tintColour(c.then, parent.palette()))
            << static_cast<int>(c.first) << " then " << static_cast<int>(c.then);
    }
}

}  // namespace
}  // namespace brindlex

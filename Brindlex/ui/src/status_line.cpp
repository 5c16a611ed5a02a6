/*
 * Maps the agent's status and the number of connected phones to a text and a tint, and shows them
 * as a coloured dot beside a wrapping label. The mapping is a free function that touches no
 * widget; setStatus applies its result.
 */
#include <brindlex/ui/status_line.hpp>

#include <QHBoxLayout>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>
#include <brindlex/widget-kit/status_dot.hpp>

namespace brindlex {

StatusAppearance statusAppearance(const AgentController::Status& status, int connectedCount) {
    if (std::holds_alternative<AgentController::Running>(status)) {
        // The count matters only while running: 0 gives the waiting text, 1 and 3 both give "Phone
        // connected".
        return connectedCount >= 1 ? StatusAppearance{"Phone connected", Tint::green}
                                   : StatusAppearance{"Waiting for phone", Tint::secondary};
    }
    if (const auto* failed = std::get_if<AgentController::Failed>(&status)) {
        return {"Error: " + outsideText(failed->message, true), Tint::red};
    }
    return {QStringLiteral("Starting\u2026"), Tint::yellow};
}

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent),
      dot_(new StatusDot(this)),
      label_(new PlainTextLabel(PlainTextLabel::Overflow::wrap, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    applyStyle(*label_, TextStyle::headline);
}

void StatusLine::setStatus(const AgentController::Status& status, int connectedCount) {
    const auto appearance = statusAppearance(status, connectedCount);
    label_->setText(appearance.text);
    // The secondary tint is derived from this widget's palette; green, red and yellow are fixed
    // colours.
    dot_->setColour(tintColour(appearance.tint, palette()));
}

QString StatusLine::text() const {
    return label_->text();
}

}  // namespace brindlex

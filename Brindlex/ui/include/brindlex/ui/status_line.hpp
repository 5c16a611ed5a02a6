#pragma once

#include <QString>
#include <QWidget>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/widget-kit/style.hpp>

namespace brindlex {

class PlainTextLabel;
class StatusDot;

// What the status line says for a status and a number of connected phones.
struct StatusAppearance {
    QString text;
    Tint tint;
    friend bool operator==(const StatusAppearance&, const StatusAppearance&) = default;
};
StatusAppearance statusAppearance(const AgentController::Status& status, int connectedCount);

// The agent's state at the top of the panel: a dot in the state's colour, then its text.
class StatusLine final : public QWidget {
    Q_OBJECT

  public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setStatus(const AgentController::Status& status, int connectedCount);
    QString text() const;

  private:
    StatusDot* dot_;
    PlainTextLabel* label_;
};

}  // namespace brindlex

#include "panel_requests.hpp"

#include <utility>

#include <QSystemTrayIcon>

#include "app_body.hpp"

namespace brindlex {

PanelRequests::PanelRequests(QSystemTrayIcon* icon) {
    if (icon != nullptr) {
        // A token kept from a start is worth more than a click's none: the desktop lets the panel
        // come forward with it.
        clicks_ = connect(icon, &QSystemTrayIcon::activated, this,
                          [this] { asked_ = asked_.value_or(std::string()); });
    }
}

void PanelRequests::ask(const std::string& activationToken) {
    if (body_ != nullptr) {
        body_->showPanel(activationToken);
    } else {
        asked_ = activationToken;
    }
}

void PanelRequests::handOver(AppBody& body) {
    disconnect(clicks_);
    body_ = &body;
    if (asked_) {
        body.showPanel(*std::exchange(asked_, std::nullopt));
    }
}

}  // namespace brindlex

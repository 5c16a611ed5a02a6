/*
 * Lets tests read private state of the panel's widgets through TestAccess specialisations, which
 * the widgets befriend; the references returned are to the panel's own children, not copies.
 */
#include <brindlex/ui-doubles/test_access.hpp>

#include <QTimer>

namespace brindlex {

StatusLine& TestAccess<MenuContent>::statusLine(const MenuContent& panel) {
    return *panel.status_;
}

QPushButton& TestAccess<MenuContent>::pairButton(const MenuContent& panel) {
    return *panel.pair_;
}

bool TestAccess<QRCodeImage>::hasCode(const QRCodeImage& image) {
    return image.image_.has_value();
}

bool TestAccess<RemoteInputToggle>::rechecking(const RemoteInputToggle& toggle) {
    return toggle.timer_->isActive();
}

}  // namespace brindlex

#pragma once

#include <QPushButton>

#include <brindlex/runtime/test_access.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/qr_code_image.hpp>
#include <brindlex/ui/status_line.hpp>
#include <brindlex/ui/toggles.hpp>

namespace brindlex {

// The panel's parts that nothing outside it looks at.
template <>
struct TestAccess<MenuContent> {
    static StatusLine& statusLine(const MenuContent& panel);
    static QPushButton& pairButton(const MenuContent& panel);
};

template <>
struct TestAccess<QRCodeImage> {
    // Whether the text made a code, or the grey square stands in its place.
    static bool hasCode(const QRCodeImage& image);
};

template <>
struct TestAccess<RemoteInputToggle> {
    // Whether the re-check of the desktop's leave is running.
    static bool rechecking(const RemoteInputToggle& toggle);
};

}  // namespace brindlex

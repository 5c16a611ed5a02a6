#pragma once

#include <string_view>

#include <QString>

namespace brindlex {

// The text of a button, check box or tab as Qt should draw it: Qt reads a single "&" there as the
// mark of a keyboard mnemonic and hides it, so every "&" is doubled.
QString controlText(QString text);

// Text from outside the app (a phone's name, an error from the core or the keychain) ready to
// stand inside a text of the app's own: invalid UTF-8 and control characters become U+FFFD (line
// feeds too, unless `keepLineBreaks`), and the whole is isolated in the text's direction (U+2068
// … U+2069), so that direction marks inside it cannot reorder what stands around it.
QString outsideText(std::string_view utf8, bool keepLineBreaks = false);

// UTF-8 text as Qt's, unchanged: for the app's own texts (a tile kind's title) and for paths and
// names of this computer's; whatever a phone chose goes through outsideText.
inline QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace brindlex

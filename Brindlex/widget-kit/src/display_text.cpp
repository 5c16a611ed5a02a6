/*
 * Prepares text for display: controlText() doubles each "&" so that a control shows it instead of
 * taking it as a shortcut mark, and outsideText() replaces control characters and isolates the
 * text's direction.
 */
#include <brindlex/widget-kit/display_text.hpp>

namespace brindlex {

namespace {

constexpr QChar firstStrongIsolate(0x2068);
constexpr QChar popDirectionalIsolate(0x2069);

}  // namespace

QString controlText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString outsideText(std::string_view utf8, bool keepLineBreaks) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (QChar& c : text) {
        const bool lineBreak = c == QLatin1Char('\n');
        if ((c.category() == QChar::Other_Control && !(lineBreak && keepLineBreaks)) ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QChar::ReplacementCharacter;
        }
    }
    // The isolates keep right-to-left text from reordering its surroundings; empty input still
    // returns these two characters.
    return firstStrongIsolate + text + popDirectionalIsolate;
}

}  // namespace brindlex

/*
 * Turns a table of SVG fragments into pictures, painted directly or wrapped in icons. svgOf() puts
 * a fragment into a full document with its colours written in, and that text is then the key under
 * which rendererFor() keeps the parsed drawing. paintSymbol() and the icons' engine meet in
 * paintSvg(), which fits the drawing into the largest centred square. The renderers are shared by
 * all callers without a lock, so painting has to stay on one thread. The tray picture has its own
 * document with fixed colours and skips the table and svgOf().
 */
#include <brindlex/widget-kit/symbols.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace brindlex {

namespace {

// A symbol's drawing: SVG elements on a square of `side` units, stroked by default with lines
// `line` units wide in the ink with round ends. In the text, {ink} and {ink-opacity} stand for the
// ink's colour and opacity, {fill} and {fill-opacity} for the fill's. The panel's symbols are
// drawn on a square of side 1, the editor's on 24 units.
struct Drawing {
    // Must equal the entry's index in the table, since drawingOf() looks entries up by position.
    Symbol symbol;
    std::string_view name;  // the system symbol it stands for
    // Becomes both width and height of the view box, so the coordinates in `elements` run from 0
    // to this value.
    int side;
    // In the same units as `side`, so it scales with the picture: 0.07 on a side of 1 is 7% of the
    // width, 1.9 on 24 about 8%.
    double line;
    // Placed inside a group that strokes in the ink and fills nothing. A solid shape therefore has
    // to set its own fill and fill opacity, and turn the stroke off if the outline should not
    // widen it.
    const char* elements;
};

// In the order of Symbol, which the check below holds it to.
constexpr Drawing drawings[] = {
    {Symbol::squareGrid3x3, "square.grid.3x3", 1, 0.07,
     R"svg(<rect x="0.095" y="0.095" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.385" y="0.095" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.675" y="0.095" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.095" y="0.385" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.385" y="0.385" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.675" y="0.385" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.095" y="0.675" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.385" y="0.675" width="0.22" height="0.22" rx="0.04" ry="0.04"/>
      <rect x="0.675" y="0.675" width="0.22" height="0.22" rx="0.04" ry="0.04"/>)svg"},
    {Symbol::appBadge, "app.badge", 1, 0.08,
     R"svg(<rect x="0.1" y="0.16" width="0.72" height="0.72" rx="0.18" ry="0.18"/>
      <circle cx="0.8" cy="0.2" r="0.15" stroke="none"
              fill="{ink}" fill-opacity="{ink-opacity}"/>)svg"},
    {Symbol::qrcode, "qrcode", 1, 0.07,
     R"svg(<rect x="0.1" y="0.1" width="0.3" height="0.3"/>
      <rect x="0.6" y="0.1" width="0.3" height="0.3"/>
      <rect x="0.1" y="0.6" width="0.3" height="0.3"/>
      <path stroke="none" fill="{ink}" fill-opacity="{ink-opacity}"
            d="M0.2 0.2h0.1v0.1h-0.1z M0.7 0.2h0.1v0.1h-0.1z M0.2 0.7h0.1v0.1h-0.1z
               M0.6 0.6h0.1v0.1h-0.1z M0.8 0.6h0.1v0.1h-0.1z M0.7 0.7h0.1v0.1h-0.1z
               M0.6 0.8h0.1v0.1h-0.1z M0.8 0.8h0.1v0.1h-0.1z"/>)svg"},
    {Symbol::iphone, "iphone", 1, 0.08,
     R"svg(<rect x="0.26" y="0.06" width="0.48" height="0.88" rx="0.1" ry="0.1"/>
      <line x1="0.43" y1="0.15" x2="0.57" y2="0.15" stroke-width="0.06"/>)svg"},
    {Symbol::checkmarkCircleFill, "checkmark.circle.fill", 1, 0.09,
     R"svg(<circle cx="0.5" cy="0.5" r="0.46" stroke="none"
              fill="{ink}" fill-opacity="{ink-opacity}"/>
      <path d="M0.29 0.52L0.44 0.66L0.72 0.36" stroke="#ffffff" stroke-opacity="1"/>)svg"},
    {Symbol::iphoneSlash, "iphone.slash", 24, 1.9,
     R"svg(<rect x="7" y="2" width="10" height="20" rx="2.6" ry="2.6"/>
      <line x1="10.5" y1="19" x2="13.5" y2="19"/><line x1="3" y1="3" x2="21" y2="21"/>)svg"},
    {Symbol::iphoneLandscape, "iphone.gen3.landscape", 24, 1.9,
     R"svg(<rect x="2" y="6" width="20" height="12" rx="2.8" ry="2.8"/>
      <line x1="5" y1="10.5" x2="5" y2="13.5"/>)svg"},
    {Symbol::arrowUturnBackward, "arrow.uturn.backward", 24, 1.9,
     R"svg(<path d="M5 9H15A5 5 0 0 1 15 19H10"/><polyline points="9 5 5 9 9 13"/>)svg"},
    {Symbol::trash, "trash", 24, 1.9,
     R"svg(<line x1="3.5" y1="6" x2="20.5" y2="6"/>
      <polyline points="9 6 9 3.5 15 3.5 15 6"/>
      <polyline points="5.5 6 7 21 17 21 18.5 6"/>
      <line x1="10" y1="9.5" x2="10.3" y2="17.5"/>
      <line x1="14" y1="9.5" x2="13.7" y2="17.5"/>)svg"},
    {Symbol::squareGrid3x2, "square.grid.3x2", 24, 1.9,
     R"svg(<rect x="2" y="5.5" width="5.5" height="5.5" rx="1.6" ry="1.6"/>
      <rect x="9.25" y="5.5" width="5.5" height="5.5" rx="1.6" ry="1.6"/>
      <rect x="16.5" y="5.5" width="5.5" height="5.5" rx="1.6" ry="1.6"/>
      <rect x="2" y="13" width="5.5" height="5.5" rx="1.6" ry="1.6"/>
      <rect x="9.25" y="13" width="5.5" height="5.5" rx="1.6" ry="1.6"/>
      <rect x="16.5" y="13" width="5.5" height="5.5" rx="1.6" ry="1.6"/>)svg"},
    {Symbol::squareGrid2x2, "square.grid.2x2", 24, 1.9,
     R"svg(<rect x="3" y="3" width="7.5" height="7.5" rx="1.6" ry="1.6"/>
      <rect x="13.5" y="3" width="7.5" height="7.5" rx="1.6" ry="1.6"/>
      <rect x="3" y="13.5" width="7.5" height="7.5" rx="1.6" ry="1.6"/>
      <rect x="13.5" y="13.5" width="7.5" height="7.5" rx="1.6" ry="1.6"/>)svg"},
    // Two stars of four points, pinched between their arms.
    {Symbol::sparkles, "sparkles", 24, 1.9,
     R"svg(<g stroke="none" fill="{ink}" fill-opacity="{ink-opacity}">
      <path d="M10 5.5Q11.0819 12.9181 18.5 14Q11.0819 15.0819 10 22.5
               Q8.9181 15.0819 1.5 14Q8.9181 12.9181 10 5.5Z"/>
      <path d="M18.5 1.7Q18.9837 5.0163 22.3 5.5Q18.9837 5.9837 18.5 9.3
               Q18.0163 5.9837 14.7 5.5Q18.0163 5.0163 18.5 1.7Z"/></g>)svg"},
    {Symbol::cpu, "cpu", 24, 1.9,
     R"svg(<rect x="6" y="6" width="12" height="12" rx="2" ry="2"/>
      <rect x="9.8" y="9.8" width="4.4" height="4.4" fill="{ink}" fill-opacity="{ink-opacity}"/>
      <path d="M9 2.5V5.5M12 2.5V5.5M15 2.5V5.5M9 18.5V21.5M12 18.5V21.5M15 18.5V21.5
               M2.5 9H5.5M2.5 12H5.5M2.5 15H5.5M18.5 9H21.5M18.5 12H21.5M18.5 15H21.5"/>)svg"},
    {Symbol::musicNote, "music.note", 24, 1.9,
     R"svg(<line x1="12" y1="18" x2="12" y2="3.5"/><path d="M12 3.5C13 7 18 7 17 11.5"/>
      <ellipse transform="translate(8.6 18.2) rotate(-20)" rx="3.9" ry="2.9"
               stroke="none" fill="{ink}" fill-opacity="{ink-opacity}"/>)svg"},
    {Symbol::chevronSlashChevron, "chevron.left.forwardslash.chevron.right", 24, 1.9,
     R"svg(<polyline points="7 7 2.5 12 7 17"/><polyline points="17 7 21.5 12 17 17"/>
      <line x1="14" y1="4.5" x2="10" y2="19.5"/>)svg"},
    {Symbol::clock, "clock", 24, 1.9,
     R"svg(<circle cx="12" cy="12" r="9.5"/><polyline points="12 6.5 12 12 16 14"/>)svg"},
    {Symbol::sliderHorizontal3, "slider.horizontal.3", 24, 1.9,
     R"svg(<g fill="{ink}" fill-opacity="{ink-opacity}">
      <line x1="3" y1="6" x2="21" y2="6"/><circle cx="15.5" cy="6" r="2.4"/>
      <line x1="3" y1="12" x2="21" y2="12"/><circle cx="8" cy="12" r="2.4"/>
      <line x1="3" y1="18" x2="21" y2="18"/><circle cx="17" cy="18" r="2.4"/></g>)svg"},
    {Symbol::plusCircleFill, "plus.circle.fill", 24, 2.4,
     R"svg(<circle cx="12" cy="12" r="11" stroke="none"
              fill="{fill}" fill-opacity="{fill-opacity}"/>
      <line x1="12" y1="6.5" x2="12" y2="17.5"/><line x1="6.5" y1="12" x2="17.5" y2="12"/>)svg"},
    {Symbol::xmarkCircleFill, "xmark.circle.fill", 24, 2.4,
     R"svg(<circle cx="12" cy="12" r="11" stroke="none"
              fill="{fill}" fill-opacity="{fill-opacity}"/>
      <line x1="8" y1="8" x2="16" y2="16"/><line x1="8" y1="16" x2="16" y2="8"/>)svg"},
    {Symbol::arrowsDiagonal, "arrow.up.left.and.arrow.down.right", 24, 2.6,
     R"svg(<line x1="4" y1="4" x2="20" y2="20"/><polyline points="4 11 4 4 11 4"/>
      <polyline points="13 20 20 20 20 13"/>)svg"},
};

// Checks at compile time that each entry stands at its symbol's index and that the table ends with
// the last symbol. arrowsDiagonal has the value 19, so 20 entries are expected. A symbol added at
// the end of the enum needs its entry in the table and its name in the return line here in place
// of arrowsDiagonal.
constexpr bool inSymbolOrder() {
    for (std::size_t i = 0; i < std::size(drawings); ++i) {
        if (static_cast<std::size_t>(drawings[i].symbol) != i) {
            return false;
        }
    }
    return std::size(drawings) == static_cast<std::size_t>(Symbol::arrowsDiagonal) + 1;
}
// A misplaced entry stops the build here instead of showing the wrong picture at run time.
static_assert(inSymbolOrder());

// Indexes without a range check; it relies on the assertion above and on `symbol` being one of the
// enum's named values.
const Drawing& drawingOf(Symbol symbol) {
    return drawings[static_cast<std::size_t>(symbol)];
}

// Wraps the drawing's elements in a document and a group that carries the default stroke, then
// fills in the colours. Equal arguments give equal text, which is what lets rendererFor() find a
// drawing it has parsed before.
QString svgOf(const Drawing& drawing, const QColor& ink, const QColor& fill) {
    const QString side = QString::number(drawing.side);
    QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )") +
                  side + ' ' + side + QStringLiteral(R"("><g fill="none" stroke="{ink}" )") +
                  QStringLiteral(R"(stroke-opacity="{ink-opacity}" stroke-linecap="round" )") +
                  QStringLiteral(R"(stroke-linejoin="round" stroke-width=")") +
                  QString::number(drawing.line) + QStringLiteral(R"(">)") +
                  QLatin1String(drawing.elements) + QStringLiteral("</g></svg>");
    // name() gives "#rrggbb" without the alpha, so the opacity is written separately: white with
    // an alpha of 140 becomes "#ffffff" and "0.54902". The closing brace belongs to each marker,
    // so replacing {ink} leaves {ink-opacity} alone, and the order of the replacements does not
    // matter.
    return svg.replace(QStringLiteral("{ink}"), ink.name())
        .replace(QStringLiteral("{ink-opacity}"), QString::number(ink.alphaF()))
        .replace(QStringLiteral("{fill}"), fill.name())
        .replace(QStringLiteral("{fill-opacity}"), QString::number(fill.alphaF()));
}

// The drawings parsed once for each colour they are drawn in: the canvas draws its controls on
// every paint. The app draws in a handful of colours, so this stays small.
QSvgRenderer& rendererFor(const QString& svg) {
    // Keyed by the whole document, colours included, so one symbol in two colours has two entries.
    // Entries are not removed, so a returned reference stays valid while others are added.
    static std::map<QString, std::unique_ptr<QSvgRenderer>> parsed;
    // For a new key this inserts an empty pointer, which the test below takes as the sign to
    // parse.
    auto& renderer = parsed[svg];
    if (!renderer) {
        renderer = std::make_unique<QSvgRenderer>(svg.toUtf8());
    }
    return *renderer;
}

void paintSvg(QPainter& painter, const QString& svg, const QRectF& box) {
    // The shorter side decides, so the picture is never stretched: a box of 30 by 20 at the origin
    // gets a square of 20 that starts at x 5, y 0.
    const double side = std::min(box.width(), box.height());
    // The render hint is set on the caller's painter, so its state is saved here and put back at
    // the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    rendererFor(svg).render(&painter,
                            QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
    painter.restore();
}

// An icon that paints its SVG at whatever size and pixel density it is asked for.
class SvgIcon final : public QIconEngine {
  public:
    // Takes a finished document with its colours already in it, so the engine needs no colour of
    // its own.
    explicit SvgIcon(QString svg) : svg_(std::move(svg)) {}

    // Paints straight into the target painter, so the vectors are drawn at the target's own
    // resolution. Only the disabled mode looks different, at 40% opacity; the active and selected
    // modes and the on and off states share one picture.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // paintSvg() saves the state as well, but this pair is needed to undo the opacity set
        // before that call.
        painter->save();
        if (mode == QIcon::Disabled) {
            painter->setOpacity(0.4);
        }
        // On whole pixels, as the square's side is.
        const int side = std::min(rect.width(), rect.height());
        // Centres the square along the longer side: in a rectangle of 24 by 16 the side is 16 and
        // the picture starts 4 to the right.
        paintSvg(*painter, svg_,
                 QRectF(rect.x() + (rect.width() - side) / 2.0,
                        rect.y() + (rect.height() - side) / 2.0, side, side));
        painter->restore();
    }

    // Both pixmap requests go through scaledPixmap(), which does not use its scale, so the value
    // passed here has no effect on the result.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels already: QIcon multiplies by `scale` before it asks, and gives the
    // pixmap its ratio afterwards.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined; without this fill, whatever the drawing leaves
        // uncovered would show leftover pixels.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // QIcon asks for a copy when a shared icon is about to change. The SVG text is all the state
    // there is, and copies with the same text also share the parsed renderer.
    QIconEngine* clone() const override { return new SvgIcon(svg_); }

  private:
    QString svg_;
};

}  // namespace

// Goes through the table for an exact match, case included: "trash" gives Symbol::trash, while
// "Trash" or an unknown name gives no value.
std::optional<Symbol> symbolNamed(std::string_view name) {
    const auto found = std::find_if(std::begin(drawings), std::end(drawings),
                                    [&](const Drawing& drawing) { return drawing.name == name; });
    return found == std::end(drawings) ? std::nullopt : std::optional(found->symbol);
}

// An invalid `fill`, which is what the default argument is, falls back to `colour`. For the plus
// and the cross the disc and the mark then have one colour, so a caller that wants the mark to
// stand out passes a different fill.
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour,
                 const QColor& fill) {
    paintSvg(painter, svgOf(drawingOf(symbol), colour, fill.isValid() ? fill : colour), box);
}

// The colour is written into the SVG when the icon is made, so following a change of theme takes a
// new icon. Ink and fill are the same here.
QIcon symbolIcon(Symbol symbol, const QColor& colour) {
    return QIcon(new SvgIcon(svgOf(drawingOf(symbol), colour, colour)));  // QIcon owns its engine
}

namespace {

// A prompt on the phone's screen: ">" and a cursor. The size is what an icon file needs to say;
// drawn in the app, the picture fills whatever box it is given.
const char* const menuBarIconDrawing =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 1 1">
  <rect x="0.2" y="0.04" width="0.6" height="0.92" rx="0.12" ry="0.12" fill="#f4f4f6"
        stroke="#202024" stroke-width="0.06" stroke-linejoin="bevel"/>
  <rect x="0.27" y="0.14" width="0.46" height="0.64" rx="0.05" ry="0.05" fill="#202024"/>
  <g fill="none" stroke="#f4f4f6" stroke-width="0.07" stroke-linecap="round"
     stroke-linejoin="round">
    <path d="M0.35 0.34L0.46 0.44L0.35 0.54"/>
    <line x1="0.51" y1="0.56" x2="0.64" y2="0.56"/>
  </g>
</svg>
)svg";

}  // namespace

// The drawing has no colour markers, so it goes to the engine as it is, without svgOf().
QIcon menuBarIcon() {
    return QIcon(new SvgIcon(QString::fromUtf8(menuBarIconDrawing)));
}

// Copies the text up to its end, without the closing null in the size, so the bytes can be written
// to a file as they are.
QByteArray menuBarIconSvg() {
    return QByteArray(menuBarIconDrawing);
}

}  // namespace brindlex

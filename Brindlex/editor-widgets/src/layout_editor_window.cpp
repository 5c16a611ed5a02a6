/*
 * Shows the phone layout editor as one window with two forms, an empty page while there is no
 * layout to edit and the editor otherwise. State lives in the LayoutEditorView that the window
 * owns: clicks and keys call methods on it, its changed signal runs refresh(), and refresh()
 * copies the view's state into the header, inspector, canvas and confirmation dialog. The make
 * functions build the widgets once and store those that refresh() needs, so they must all have run
 * before its first call. The canvas, inspector and tile palette are built on references into the
 * view and have to be destroyed before it.
 */
#include <brindlex/editor-widgets/layout_editor_window.hpp>

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <brindlex/editor-widgets/tile_palette_view.hpp>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/layout.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#include "page_picker.hpp"
#include "phone_canvas.hpp"
#include "tile_inspector.hpp"

namespace brindlex {

namespace {

// The connection state's dot.
class Dot final : public QWidget {
  public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

    // Repaints only on a real change, as refresh() sets the colour on each run.
    void setColour(const QColor& colour) {
        if (colour != colour_) {
            colour_ = colour;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

  private:
    QColor colour_;
};

// A pop-up button: the chosen item and, at its trailing end, the up and down chevrons that say a
// list opens from it.
class PopUpButton final : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    // The style draws the frame and the label in two steps, so the text can be shortened between
    // them. Only the option's copy of the text is elided; the item itself keeps the full name.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // A name longer than the button ends in an ellipsis, not cut off under the chevrons.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, this);
        option.currentText =
            fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(style::primaryText(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevrons are centred 11.5 points from the right edge. In a button 120 wide and 24
        // high the centre is (108.5, 12): the upper chevron runs from (105.5, 10) over (108.5, 7)
        // to (111.5, 10), and the lower one mirrors it down to y 17.
        const QPointF centre(width() - 11.5, height() / 2.0);
        painter.drawPolyline(QPolygonF(
            {centre + QPointF(-3, -2), centre + QPointF(0, -5), centre + QPointF(3, -2)}));
        painter.drawPolyline(
            QPolygonF({centre + QPointF(-3, 2), centre + QPointF(0, 5), centre + QPointF(3, 2)}));
    }
};

// A one-point line between two areas.
QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    // The shape only decides which dimension is fixed at one point. The line is the widget's
    // filled background, not a frame, so it takes exactly the separator colour.
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, style::separator());
    line->setPalette(palette);
    if (shape == QFrame::VLine) {
        line->setFixedWidth(1);
    } else {
        line->setFixedHeight(1);
    }
    return line;
}

// A child widget does not fill its background by default, so the palette colour alone would not
// show.
void paintBackground(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

QPushButton* symbolButton(Symbol symbol, const QString& text, QWidget* parent) {
    auto* button =
        new QPushButton(symbolIcon(symbol, style::primaryText()), controlText(text), parent);
    style::styled(button);
    focusOnTabOnly(button);
    return button;
}

}  // namespace

LayoutEditorWindow::LayoutEditorWindow(PhoneLayouts& layouts, const Pairing& pairing,
                                       OpenWindow openWindow, QWidget* parent)
    : QWidget(parent),
      openWindow_(std::move(openWindow)),
      view_(std::make_unique<LayoutEditorView>(layouts, pairing)) {
    // Closing the window deletes it, so it must be created with new, and a pointer kept elsewhere
    // dangles after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Phone Layout");
    // The side column is fixed at 360 and its divider at 1, so at the minimum width of 1100 the
    // main area gets 739, or 699 within its margins of 20.
    setMinimumSize(1100, 620);
    resize(1220, 680);
    setPalette(style::darkPalette());
    setFont(style::font(TextStyle::body));
    paintBackground(this, style::grey(0.12));

    forms_ = new QStackedLayout(this);
    emptyState_ = makeEmptyState();
    editor_ = makeEditor();
    forms_->addWidget(emptyState_);
    forms_->addWidget(editor_);

    // The shortcuts work wherever the focus is in this window, except that a focused text field
    // takes both keys for its own editing.
    for (const auto key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] { view_->deleteSelected(); });
    }
    // Connected once both forms exist, since refresh() uses their widgets without checking for
    // null. The direct call then fills them with the state the view already has.
    connect(view_.get(), &LayoutEditorView::changed, this, &LayoutEditorWindow::refresh);
    refresh();
}

// Members are destroyed before QWidget's own destructor deletes the children, so without the
// explicit deletes the canvas, inspector and tile palette would outlive the view they refer to.
// disappear() comes first, while a refresh() it might set off still finds its widgets; after the
// disconnect no signal of the view reaches the window. Deleting a null confirmation_ does nothing.
LayoutEditorWindow::~LayoutEditorWindow() {
    view_->disappear();
    // The widgets that refer to the view go before it does; Qt would delete them after.
    view_->disconnect(this);
    delete confirmation_;
    delete editor_;
    delete emptyState_;
}

// Qt can send a show event more than once in a window's life, for example when it is restored
// after being minimised, so appear() may be called repeatedly.
void LayoutEditorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->appear();
}

// The destructor calls disappear() as well, which covers a window destroyed without being closed.
// After an ordinary close it therefore runs twice.
void LayoutEditorWindow::closeEvent(QCloseEvent* event) {
    view_->disappear();
    QWidget::closeEvent(event);
}

QWidget* LayoutEditorWindow::makeEmptyState() {
    auto* page = new QWidget(this);
    auto* column = laidOut<QVBoxLayout>(page, {20, 20, 20, 20}, 10);
    column->addStretch();
    auto* symbol = new QLabel(page);
    symbol->setPixmap(symbolIcon(Symbol::iphoneSlash, style::secondaryText()).pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* title =
        plainLabel("No Phone Connected", style::font(TextStyle::title), style::primaryText(), page);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* description = plainLabel(
        "When Brindlex is open and connected on your iPhone, you can edit its layout here live.",
        style::font(TextStyle::body), style::secondaryText(), page);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setFixedWidth(380);
    // A wrapped label placed by alignment is not asked for its height at that width.
    description->setFixedHeight(description->heightForWidth(380));
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

// Sets canvas_ here and the remaining widgets that refresh() updates through makeHeader() and
// makeSideColumn(). Those two return widgets without a parent; adding them to a layout here gives
// them one, and with it an owner.
QWidget* LayoutEditorWindow::makeEditor() {
    auto* editor = new QWidget(this);
    paintBackground(editor, style::grey(0));
    auto* row = laidOut<QHBoxLayout>(editor, {}, 0);

    auto* main = new QWidget(editor);
    auto* column = laidOut<QVBoxLayout>(main, {20, 20, 20, 20}, 14);
    column->addWidget(makeHeader());
    canvas_ = new PhoneCanvas(*view_, main);
    column->addWidget(canvas_, 1);
    auto* help = plainLabel(
        "Drag a tile to move it; drag its corner to resize. Drag from the list on the right to add "
        "a tile; press Backspace to remove the selected one. Changes go to the phone right away "
        "and "
        "it switches to that page.",
        style::font(TextStyle::callout), style::secondaryText(), main);
    help->setWordWrap(true);
    column->addWidget(help);
    row->addWidget(main, 1);
    row->addWidget(divider(QFrame::VLine, editor));
    row->addWidget(makeSideColumn());
    return editor;
}

// Creates both ways of naming the phone, a plain label and a pop-up list. refreshPhoneChooser()
// shows at most one of them, depending on how many phones there are.
QWidget* LayoutEditorWindow::makeHeader() {
    auto* header = new QWidget;
    auto* row = laidOut<QHBoxLayout>(header, {}, 14);

    phoneLabel_ = new SymbolLabel(Symbol::iphoneLandscape, style::font(TextStyle::headline),
                                  style::primaryText(), 18, header);
    row->addWidget(phoneLabel_);
    phonePicker_ = new QWidget(header);
    phonePicker_->setFixedWidth(220);
    auto* pickerRow = laidOut<QHBoxLayout>(phonePicker_, {}, 8);
    auto* phoneCaption =
        plainLabel("Phone", style::font(TextStyle::body), style::primaryText(), header);
    pickerRow->addWidget(phoneCaption);
    phones_ = new PopUpButton(phonePicker_);
    style::styled(phones_);
    phones_->setAccessibleName("Phone");
    phoneCaption->setBuddy(phones_);
    pickerRow->addWidget(phones_, 1);
    // activated comes from a choice by the user, not from setCurrentIndex(), so updating the list
    // in refreshPhoneChooser() does not call setDevice() back. The list's index is also the index
    // into phonePins_, which holds the value that identifies the phone to the view.
    connect(phones_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < phonePins_.size()) {
            view_->setDevice(phonePins_[static_cast<std::size_t>(index)]);
        }
    });
    row->addWidget(phonePicker_);

    auto* connection = new QWidget(header);
    auto* connectionRow = laidOut<QHBoxLayout>(connection, {}, 6);
    connectionDot_ = new Dot(connection);
    connectionRow->addWidget(connectionDot_);
    connectionText_ =
        plainLabel({}, style::font(TextStyle::callout), style::secondaryText(), connection);
    // Keeps the label at the width of its text, so that the stretch after it takes the spare room.
    // The text itself is set by refresh().
    connectionText_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connectionRow->addWidget(connectionText_);
    row->addWidget(connection);
    row->addStretch(1);

    auto* reset = symbolButton(Symbol::arrowUturnBackward, "Reset to Default", header);
    // The click only raises the question. refreshConfirmation() shows it for as long as
    // view_->confirm() holds a command, and the layout is changed from the dialog's answer.
    connect(reset, &QPushButton::clicked, this,
            [this] { view_->askToConfirm(WholeLayout::reset); });
    row->addWidget(reset);
    auto* clear = symbolButton(Symbol::trash, "Clear", header);
    connect(clear, &QPushButton::clicked, this,
            [this] { view_->askToConfirm(WholeLayout::clear); });
    row->addWidget(clear);

    pagePicker_ = new PagePicker(header);
    connect(pagePicker_, &PagePicker::picked, this,
            [this](int index) { view_->choosePage(index); });
    row->addWidget(pagePicker_);
    return header;
}

QWidget* LayoutEditorWindow::makeSideColumn() {
    auto* side = new QWidget;
    side->setFixedWidth(360);
    paintBackground(side, style::grey(0.07));
    auto* column = laidOut<QVBoxLayout>(side, {}, 0);

    // The inspector and the line below it share one section, so hiding the section when no tile is
    // selected removes both and leaves their height to the tile palette, which has the column's
    // only stretch.
    inspectorSection_ = new QWidget(side);
    auto* inspectorColumn = laidOut<QVBoxLayout>(inspectorSection_, {}, 0);
    inspector_ = new TileInspector(*view_, inspectorSection_);
    inspectorColumn->addWidget(inspector_);
    inspectorColumn->addWidget(divider(QFrame::HLine, inspectorSection_));
    column->addWidget(inspectorSection_);

    column->addWidget(new TilePaletteView(view_->palette(), side), 1);
    column->addWidget(divider(QFrame::HLine, side));

    auto* launcherRow = new QWidget(side);
    auto* launcherLayout = laidOut<QHBoxLayout>(launcherRow, {14, 14, 14, 14}, 0);
    auto* launcher = symbolButton(Symbol::squareGrid3x2, "Launcher Apps\u2026", launcherRow);
    style::setRole(launcher, "borderless");
    launcher->setCursor(Qt::PointingHandCursor);
    connect(launcher, &QPushButton::clicked, this, [this] {
        // The window may be built with an empty function, and calling an empty std::function
        // throws.
        if (openWindow_) {
            openWindow_("launcher");
        }
    });
    launcherLayout->addWidget(launcher);
    launcherLayout->addStretch();
    column->addWidget(launcherRow);
    return side;
}

// Brings all the widgets up to date from the view, whatever changed. It can run often, so the
// steps that would disturb the user, such as switching forms, moving the focus or refilling the
// phone list, happen only when their content differs.
void LayoutEditorWindow::refresh() {
    QWidget* form = view_->hasLayouts() ? editor_ : emptyState_;
    if (forms_->currentWidget() != form) {
        forms_->setCurrentWidget(form);
        // The focus moves only on the switch to the editor. On later refreshes it stays where the
        // user put it, for instance in a field of the inspector.
        if (form == editor_) {
            canvas_->setFocus();  // rather than the search field, which would take Delete
        }
    }

    refreshPhoneChooser();
    const bool connected = view_->currentDeviceConnected();
    // The cast is sound because makeHeader() stores nothing but a Dot in connectionDot_.
    static_cast<Dot*>(connectionDot_)
        ->setColour(connected ? style::green() : style::secondaryText());
    const QString connection = connected ? "Connected" : "Phone not connected";
    if (connectionText_->text() != connection) {
        connectionText_->setText(connection);
        // The label's own request stops at the layout of the widget it sits in.
        connectionText_->parentWidget()->updateGeometry();
    }

    std::vector<QString> titles;
    const auto pages = view_->pages();
    titles.reserve(pages.size());
    for (const auto& page : pages) {
        titles.push_back(outsideText(page.title));
    }
    const auto index = view_->pageIndex();
    // An index outside the pages becomes no selection: with three pages, 2 selects the last one,
    // while -1 or 3 selects none.
    pagePicker_->setPages(titles, index >= 0 && static_cast<std::size_t>(index) < pages.size()
                                      ? std::optional(static_cast<int>(index))
                                      : std::nullopt);

    const auto selected = view_->selectedTile();
    inspectorSection_->setVisible(selected.has_value());
    if (selected) {
        inspector_->showTile(*selected);
    }
    canvas_->refresh();
    refreshConfirmation();
}

// With fewer than two phones there is nothing to choose, so the name stands as a plain label, or
// nothing is shown when the view has no name. From two phones on, the list replaces the label.
void LayoutEditorWindow::refreshPhoneChooser() {
    const auto phones = view_->phones();
    const auto device = view_->currentDevice();
    if (phones.size() < 2) {
        const auto name = view_->currentDeviceName();
        phonePicker_->hide();
        phoneLabel_->setVisible(name.has_value());
        if (name) {
            phoneLabel_->setText(outsideText(*name));
        }
        return;
    }
    phoneLabel_->hide();
    phonePicker_->show();
    std::vector<std::string> pins;
    QStringList names;
    for (const auto& phone : phones) {
        pins.push_back(phone.spki);
        QString name = outsideText(phone.name);
        if (!phone.connected) {
            name += " (not connected)";
        }
        names.push_back(name);
    }
    QStringList shown;
    for (int i = 0; i < phones_->count(); ++i) {
        shown.push_back(phones_->itemText(i));
    }
    // The names are compared as well as the pins because a phone that connects or drops changes
    // only its text. The pins are compared because two phones can have the same name. Leaving an
    // unchanged list alone avoids clearing it under the user's hand.
    if (pins != phonePins_ || names != shown) {
        const QSignalBlocker quiet(phones_);
        phones_->clear();
        phones_->addItems(names);
        phonePins_ = std::move(pins);
    }
    // A current device that is missing from the list gives index -1, which leaves the button
    // without a chosen item rather than naming the wrong phone.
    const auto current =
        device ? std::find(phonePins_.begin(), phonePins_.end(), *device) : phonePins_.end();
    const QSignalBlocker quiet(phones_);
    phones_->setCurrentIndex(
        current == phonePins_.end() ? -1 : static_cast<int>(current - phonePins_.begin()));
}

// Makes the dialog follow view_->confirm(): a command without a dialog opens one, a dialog without
// a command is closed, and a dialog already open stays, so repeated refreshes do not stack up
// questions.
void LayoutEditorWindow::refreshConfirmation() {
    const auto command = view_->confirm();
    if (!command) {
        if (confirmation_) {
            // Closed from elsewhere (an applied command): the dialog goes without answering.
            QMessageBox* open = std::exchange(confirmation_, nullptr);
            // Disconnected before close(), which emits finished and would otherwise run the answer
            // handler below with confirmation_ already null. The dialog then deletes itself
            // through WA_DeleteOnClose.
            open->disconnect(this);
            open->close();
        }
        return;
    }
    if (confirmation_) {
        return;
    }
    const bool reset = *command == WholeLayout::reset;
    confirmation_ = new QMessageBox(this);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    // A dialog does not take its colours from the window it sits on.
    confirmation_->setPalette(style::darkPalette());
    style::styled(confirmation_);
    confirmation_->setWindowTitle(reset ? "Reset to Default" : "Clear");
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setText(reset ? "Reset all pages on the phone to the default layout?"
                                 : "Remove all tiles from the phone? One empty page will remain.");
    QPushButton* action = confirmation_->addButton(reset ? "Reset to Default" : "Clear",
                                                   QMessageBox::DestructiveRole);
    style::setRole(action, "destructive");
    confirmation_->addButton(QMessageBox::Cancel);
    // Return and Escape both cancel; the destructive button has to be chosen on purpose.
    confirmation_->setDefaultButton(QMessageBox::Cancel);
    // confirmation_ is cleared before the view is told, because either call can lead back into
    // refreshConfirmation(), which would then try to close the dialog being answered. Whatever
    // ends the dialog other than the action button counts as a refusal. The command is captured by
    // value, as it has to outlive this function.
    connect(confirmation_, &QMessageBox::finished, this, [this, action, command] {
        QMessageBox* answered = std::exchange(confirmation_, nullptr);
        if (answered->clickedButton() == action) {
            view_->applyWholeLayout(*command);
        } else {
            view_->dismissConfirmation();
        }
    });
    // open() returns at once and blocks only this window, so refresh() finishes and the answer
    // arrives later through finished.
    confirmation_->open();
}

}  // namespace brindlex

#include <brindlex/editor-widgets/launcher_settings_window.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/layout.hpp>
#include <brindlex/widget-kit/style.hpp>

namespace brindlex {

namespace {

constexpr int windowWidth = 420;
constexpr int padding = 20;
constexpr int contentWidth = windowWidth - 2 * padding;
constexpr int listHeight = 200;

// Shows the picture in the icon file on the label once the picture reader has drawn it, `side`
// points a side and sharp at the pixel ratio; the label stays empty when the file is no picture.
// Nothing waits for it here: an icon file the reader takes its whole deadline over must not hold
// the window, nor a second start that asks for it.
void showIcon(PictureReader& pictures, QLabel* label, const std::string& file, int side,
              qreal ratio) {
    PictureRequest request;
    request.file = file;
    request.shape = PictureShape::icon;
    request.side = qCeil(side * ratio);
    pictures.read(std::move(request), [label = QPointer<QLabel>(label), ratio](PictureAnswer icon) {
        if (icon.outcome != PictureOutcome::picture) {
            return;
        }
        // The pixmap is made on the main thread, and only for a row still shown.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [label, ratio, image = std::move(icon.image)] {
                if (label) {
                    QPixmap pixmap = QPixmap::fromImage(image);
                    pixmap.setDevicePixelRatio(ratio);
                    label->setPixmap(pixmap);
                }
            },
            Qt::QueuedConnection);
    });
}

// The list's ground: a rounded box with a hairline border.
class ListBox final : public QFrame {
  public:
    explicit ListBox(QWidget* parent) : QFrame(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(style::white(0.1), 1));
        painter.setBrush(style::grey(0.16));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// One app of the list: its icon and name, or its identifier alone, then Remove at the end.
QWidget* appRow(const LauncherSettingsView::Row& app, const std::function<void()>& remove,
                PictureReader& pictures, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("app");
    auto* line = laidOut<QHBoxLayout>(row, {10, 5, 6, 5}, 8);
    const QString shown = qText(app.name.value_or(app.bundleIdentifier));
    if (app.name) {
        auto* icon = new QLabel(row);
        icon->setFixedSize(LauncherSettingsView::iconSide, LauncherSettingsView::iconSide);
        icon->setAlignment(Qt::AlignCenter);
        if (app.iconFile) {
            showIcon(pictures, icon, *app.iconFile, LauncherSettingsView::iconSide,
                     row->devicePixelRatioF());
        }
        line->addWidget(icon);
    }
    auto* text = new TextLines(style::font(TextStyle::body), style::primaryText(), 1, row);
    text->setText(shown);
    text->setToolTip(shown);
    // Takes the room between, so that Remove stays at the end.
    line->addWidget(text, 1);
    auto* button = new QPushButton("Remove", row);
    style::styled(button);
    // Every row's button reads "Remove"; its description tells which app it takes.
    button->setAccessibleDescription("Removes " + shown + " from the list");
    QObject::connect(button, &QPushButton::clicked, row, remove);
    line->addWidget(button);
    return row;
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, style::separator());
    line->setPalette(palette);
    return line;
}

bool isFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Whether the folder holds a desktop entry of its own; false when it is no folder.
bool holdsEntries(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".desktop") {
            return true;
        }
    }
    return false;
}

}  // namespace

LauncherSettingsWindow::LauncherSettingsWindow(LauncherSettingsView::Dependencies dependencies,
                                               PictureReader& pictures, QWidget* parent)
    : QWidget(parent), pictures_(pictures) {
    if (!dependencies.choose) {
        dependencies.choose = [this, &workspace = dependencies.workspace] {
            return chooseApplications(this, workspace.applicationFolders());
        };
    }
    view_ = std::make_unique<LauncherSettingsView>(std::move(dependencies));
    setWindowTitle("App Launcher");
    setPalette(style::darkPalette());
    setFont(style::font(TextStyle::body));

    auto* column = laidOut<QVBoxLayout>(this, {padding, padding, padding, padding}, 12);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* description = plainLabel(
        "The App Launcher tile on your phone can open these apps. The phone can only choose from "
        "this list.",
        style::font(TextStyle::body), style::secondaryText(), this);
    description->setWordWrap(true);
    description->setFixedWidth(contentWidth);
    // A fixed-size layout does not ask a wrapped label for its height at its width.
    description->setFixedHeight(description->heightForWidth(contentWidth));
    column->addWidget(description);

    auto* box = new ListBox(this);
    box->setFixedSize(contentWidth, listHeight);
    auto* inBox = laidOut<QVBoxLayout>(box, {1, 1, 1, 1}, 0);
    rows_ = new QWidget;
    rowLines_ = laidOut<QVBoxLayout>(rows_, {}, 0);
    rowLines_->addStretch(1);
    auto* scroll = new QScrollArea(box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(rows_);
    style::styled(scroll->verticalScrollBar());
    // After setWidget, which turns the content's own background on: the box shows through.
    scroll->viewport()->setAutoFillBackground(false);
    rows_->setAutoFillBackground(false);
    inBox->addWidget(scroll);
    column->addWidget(box);

    add_ = new QPushButton("Add App\u2026", this);
    style::styled(add_);
    connect(add_, &QPushButton::clicked, this, [this] { view_->addApps(); });
    column->addWidget(add_, 0, Qt::AlignLeft);

    connect(view_.get(), &LauncherSettingsView::changed, this, &LauncherSettingsWindow::refresh);
    refresh();
}

LauncherSettingsWindow::~LauncherSettingsWindow() = default;

void LauncherSettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->load();
}

void LauncherSettingsWindow::refresh() {
    // The old rows go later: the click that removed an app is still being handled by its button.
    while (rowLines_->count() > 1) {
        const std::unique_ptr<QLayoutItem> item(rowLines_->takeAt(0));
        item->widget()->hide();
        item->widget()->deleteLater();
    }
    int at = 0;
    for (const LauncherSettingsView::Row& app : view_->rows()) {
        if (at > 0) {
            rowLines_->insertWidget(at++, separator(rows_));
        }
        const auto remove = [this, id = app.bundleIdentifier] { view_->remove(id); };
        rowLines_->insertWidget(at++, appRow(app, remove, pictures_, rows_));
    }
    add_->setEnabled(view_->canAdd());
}

std::optional<std::vector<std::string>> LauncherSettingsWindow::chooseApplications(
    QWidget* parent, const std::vector<std::string>& folders) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter("Applications (*.desktop)");
    QList<QUrl> places = dialog.sidebarUrls();
    for (const std::string& folder : folders) {
        if (isFolder(folder)) {
            places.push_back(QUrl::fromLocalFile(qText(folder)));
        }
    }
    dialog.setSidebarUrls(places);
    // It opens where most applications are: the first of the system's folders that holds any,
    // after the user's own; else the first folder there is.
    auto start = folders.empty() ? folders.end()
                                 : std::find_if(folders.begin() + 1, folders.end(), holdsEntries);
    if (start == folders.end()) {
        start = std::ranges::find_if(folders, isFolder);
    }
    if (start != folders.end()) {
        dialog.setDirectory(qText(*start));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    std::vector<std::string> urls;
    for (const QUrl& url : dialog.selectedUrls()) {
        urls.push_back(url.toEncoded().toStdString());
    }
    return urls;
}

}  // namespace brindlex

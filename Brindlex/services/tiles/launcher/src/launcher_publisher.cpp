#include <brindlex/tiles-launcher/launcher_publisher.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <brindlex/pictures/picture_decoder.hpp>

namespace brindlex {

namespace {

using nlohmann::json;

constexpr std::size_t launcherLimit = 24;
// Icons are small: a file past this, or a picture past this many pixels a side, is no icon, and
// decoding it would hold up the tick behind it.
constexpr qint64 largestIconFile = 4 * 1024 * 1024;
constexpr int largestIconSide = 4096;

// The icon file drawn into a transparent square of `pixels` a side, kept in proportion and
// centred; none when the file is not a picture or too large for one.
std::optional<QImage> drawIcon(const QString& file, int pixels) {
    // Only a file: a pipe would hold the queue until something writes to it.
    QFile input(file);
    if (!QFileInfo(file).isFile() || input.size() > largestIconFile ||
        !input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = input.readAll();
    if (bytes.size() > largestIconFile) {
        return std::nullopt;
    }
    QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QRectF square(0, 0, pixels, pixels);
    if (file.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid()) {
            return std::nullopt;
        }
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        QPainter painter(&canvas);
        renderer.render(&painter, square);
        return canvas;
    }
    const auto picture =
        decodePicture(pictureBytes(bytes), {.largest = {largestIconSide, largestIconSide}});
    if (!picture) {
        return std::nullopt;
    }
    const QImage scaled =
        picture->scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage(QPointF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0),
                      scaled);
    return canvas;
}

}  // namespace

std::vector<std::string> LauncherPublisher::allowedActions() const {
    std::vector<std::string> names;
    for (const auto& id : apps()) {
        names.push_back("launch:" + id);
    }
    return names;
}

void LauncherPublisher::perform(const std::string& /*name*/,
                                const std::optional<std::string>& argument) {
    if (!argument) {
        return;
    }
    if (const auto url = workspace_.urlForApplication(*argument)) {
        workspace_.openApplication(*url);
    }
}

void LauncherPublisher::setLauncherApps(std::vector<std::string> bundleIdentifiers) {
    if (bundleIdentifiers.size() > launcherLimit) {
        bundleIdentifiers.resize(launcherLimit);
    }
    settings_.setLauncherApps(bundleIdentifiers);
    allowedActionsChanged_();
    publishOnQueue();
}

void LauncherPublisher::publishOnQueue() {
    queue_.async([this] { publishLauncher(); });
}

void LauncherPublisher::publishLauncher() {
    json apps = json::array();
    for (const auto& id : this->apps()) {
        if (auto item = launcherItem(id)) {
            apps.push_back(std::move(*item));
        }
    }
    tiles_.publish(tileKey(veskcore::TileKind::launcher), {{"apps", std::move(apps)}});
}

std::optional<json> LauncherPublisher::launcherItem(const std::string& bundleIdentifier) {
    const auto url = workspace_.urlForApplication(bundleIdentifier);
    if (!url) {
        return std::nullopt;
    }
    if (const auto png = iconPNG(*url, 40)) {
        tiles_.publish(tileKey(veskcore::TileKind::launcher) + ".icon." + bundleIdentifier,
                       {{"png_b64", png->toBase64().toStdString()}});
    }
    return json{{"id", bundleIdentifier},
                {"name", withoutAppExtensions(workspace_.displayName(*url))}};
}

std::optional<QByteArray> LauncherPublisher::iconPNG(const std::string& url, int size) const {
    const int pixels = size * 2;
    const auto file = workspace_.iconFile(url, pixels);
    const auto icon = file ? drawIcon(QString::fromStdString(*file), pixels) : std::nullopt;
    if (!icon) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !icon->save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return png;
}

std::vector<std::string> LauncherPublisher::apps() const {
    return settings_.launcherApps();
}

}  // namespace brindlex

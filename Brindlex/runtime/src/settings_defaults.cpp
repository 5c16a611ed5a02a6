#include <brindlex/runtime/settings_defaults.hpp>

#include <sys/stat.h>

#include <cerrno>

#include <QSettings>
#include <QString>

#include <brindlex/runtime/home.hpp>

namespace brindlex {

namespace {

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qpath(const std::filesystem::path& path) {
    return qstring(path.native());
}

// Whether QSettings can be let at the path: nothing there, or a regular file. QSettings opens the
// file, and its lock beside it when it writes, without a care for what they are, and opening a
// FIFO that a program of the user's put there waits for a writer.
bool openable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? S_ISREG(info.st_mode) : errno == ENOENT;
}

}  // namespace

bool SettingsDefaults::readable() const {
    return openable(file_);
}

bool SettingsDefaults::writable() const {
    return openable(file_) && openable(file_.native() + ".lock");
}

std::optional<nlohmann::json> SettingsDefaults::object(std::string_view key) const {
    if (!readable()) {
        return std::nullopt;
    }
    const QSettings settings(qpath(file_), QSettings::IniFormat);
    const QVariant stored = settings.value(qstring(key));
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const std::string text = stored.toString().toStdString();
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        // Written by hand, not by us: the text itself.
        return nlohmann::json(text);
    }
    return value;
}

void SettingsDefaults::set(std::string_view key, const nlohmann::json& value) {
    if (!writable()) {
        return;
    }
    QSettings settings(qpath(file_), QSettings::IniFormat);
    settings.setValue(qstring(key), qstring(value.dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace)));
    settings.sync();
}

void SettingsDefaults::remove(std::string_view key) {
    if (!writable()) {
        return;
    }
    QSettings settings(qpath(file_), QSettings::IniFormat);
    settings.remove(qstring(key));
    settings.sync();
}

std::filesystem::path standardDefaultsFile() {
    return configFolder().value_or("/.config") / "Brindlex" / "Brindlex.conf";
}

}  // namespace brindlex

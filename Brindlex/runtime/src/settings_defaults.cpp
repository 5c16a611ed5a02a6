#include <brindlex/runtime/settings_defaults.hpp>

#include <QSettings>
#include <QString>

#include <brindlex/runtime/home.hpp>
#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

namespace {

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qpath(const std::filesystem::path& path) {
    return qstring(path.native());
}

}  // namespace

std::optional<nlohmann::json> SettingsDefaults::object(std::string_view key) const {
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
    QSettings settings(qpath(file_), QSettings::IniFormat);
    settings.setValue(qstring(key), qstring(value.dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace)));
    settings.sync();
}

void SettingsDefaults::remove(std::string_view key) {
    QSettings settings(qpath(file_), QSettings::IniFormat);
    settings.remove(qstring(key));
    settings.sync();
}

UserDefaults& standardUserDefaults() {
    // The path is worked out once, on first use.
    static UserDefaults& defaults = neverDestroyed<SettingsDefaults>(
        configFolder().value_or("/.config") / "Brindlex" / "Brindlex.conf");
    return defaults;
}

}  // namespace brindlex

// The profile on Linux: QSettings in its native store (organisation
// "Korvane"), or an INI file when a directory is given.
#include "ProfileBackend.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace fw::profile {
namespace {

std::unique_ptr<QSettings> Open(const Location& where) {
    if (!where.directory.empty()) {
        const QString file = QString::fromStdString(where.directory) + "/" +
                             QString::fromStdString(where.application) + ".ini";
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Korvane",
                                       QString::fromStdString(where.application));
}

QString KeyOf(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + "/" + QString::fromStdString(key);
}

} // namespace

std::optional<std::string> Read(const Location& where, const std::string& section, const std::string& key) {
    const QVariant value = Open(where)->value(KeyOf(section, key));
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}

bool Write(const Location& where, const std::string& section, const std::string& key,
           const std::string& value) {
    auto settings = Open(where);
    settings->setValue(KeyOf(section, key), QString::fromStdString(value));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace fw::profile

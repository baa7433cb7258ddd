#include "Profile.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <mutex>

namespace fw {
namespace {

std::mutex g_mutex;
std::string g_application = "Korvane";
std::string g_directory;

std::unique_ptr<QSettings> OpenSettings() {
    if (!g_directory.empty()) {
        const QString file =
            QString::fromStdString(g_directory) + "/" + QString::fromStdString(g_application) + ".ini";
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Korvane",
                                       QString::fromStdString(g_application));
}

QString KeyOf(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + "/" + QString::fromStdString(key);
}

} // namespace

void SetProfileLocation(const std::string& applicationName, const std::string& directory) {
    std::lock_guard lock(g_mutex);
    g_application = applicationName;
    g_directory = directory;
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue) {
    std::lock_guard lock(g_mutex);
    auto settings = OpenSettings();
    const QVariant value = settings->value(KeyOf(section, key));
    if (!value.isValid())
        return defaultValue;
    return value.toString().toStdString();
}

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue) {
    std::lock_guard lock(g_mutex);
    auto settings = OpenSettings();
    const QVariant value = settings->value(KeyOf(section, key));
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : defaultValue;
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard lock(g_mutex);
    auto settings = OpenSettings();
    settings->setValue(KeyOf(section, key), QString::fromStdString(value));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool WriteProfileInt(const std::string& section, const std::string& key, int value) {
    std::lock_guard lock(g_mutex);
    auto settings = OpenSettings();
    settings->setValue(KeyOf(section, key), value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace fw

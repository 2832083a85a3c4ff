/*
 * Keeps yes/no choices in a QSettings store opened afresh for each call. Both methods must name
 * the same organization and application, or a saved flag would not be found again.
 */
#include "platform/UserSettings.hpp"

#include <QSettings>
#include <QString>

namespace platform {

std::optional<bool> QtUserSettings::flag(const std::string& key) const {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvo"),
                             QStringLiteral("talvo-upgrade"));
    const QVariant value = settings.value(QString::fromStdString(key));
    // Keeps "never chosen" apart from a stored false, which toBool alone would merge.
    if (!value.isValid()) return std::nullopt;
    return value.toBool();
}

void QtUserSettings::setFlag(const std::string& key, bool value) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvo"),
                       QStringLiteral("talvo-upgrade"));
    settings.setValue(QString::fromStdString(key), value);
}

}  // namespace platform

#include "platform/Browser.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool DesktopBrowser::open(const std::string& url) {
    const QUrl target(QString::fromStdString(url), QUrl::TolerantMode);
    if (!target.isValid()) return false;
    return QDesktopServices::openUrl(target);
}

}  // namespace platform

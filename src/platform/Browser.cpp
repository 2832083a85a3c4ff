#include "platform/Browser.hpp"

#include <QDesktopServices>
#include <QUrl>

#ifdef _WIN32
#include "platform/windows/desktop/DesktopServices.hpp"
#endif

namespace platform {

bool DesktopBrowser::open(const std::string& url) {
#ifdef _WIN32
    return win::ShellBrowser().open(url);  // ShellExecuteW, as the program has always handed links over
#endif
    const QUrl target(QString::fromStdString(url), QUrl::TolerantMode);
    if (!target.isValid()) return false;
    return QDesktopServices::openUrl(target);
}

}  // namespace platform

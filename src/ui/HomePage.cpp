/*
 * Keeps a list of home page addresses and opens one in the browser by its index. The constructor
 * looks up two entries in an INI file named after the program, passing defaults built on hosts
 * fixed at build time. A scheme is added only when a page is opened, so the list holds addresses
 * as they were given.
 */
#include "ui/HomePage.hpp"

#include <cctype>

#include "platform/ProfileFile.hpp"

#ifndef TALVO_HOME_HOST
#error "TALVO_HOME_HOST: the host of the default home page comes from the build"
#endif
#ifndef TALVO_PELN_HOST
#error "TALVO_PELN_HOST: the host of the second page comes from the build"
#endif

namespace ui {

std::unique_ptr<tHomePage> HomePages;

std::string iniPathFor(std::string_view programPath) {
    const auto slash = programPath.find_last_of('/');
    const auto nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = programPath.find_last_of('.');
    // A dot in a folder name is no extension: /opt/v1.2/talvo gives /opt/v1.2/talvo.INI, while
    // /opt/talvo.exe gives /opt/talvo.INI.
    const auto stem = dot == std::string_view::npos || dot < nameStart ? programPath : programPath.substr(0, dot);
    return std::string(stem) + ".INI";
}

std::string defaultKeshPage() { return TALVO_HOME_HOST "/projects/talvo/talvo_bugs_hints_and_fixes.html"; }

std::string defaultPelnPage() { return TALVO_PELN_HOST "/talvo/"; }

tHomePage::tHomePage(std::string_view programPath) {
    const platform::ProfileFile ini(iniPathFor(programPath));
    // The order of these two calls fixes the indexes: KESH is 0, PELN is 1.
    m_pages.push_back(ini.readString("HomePage", "KESH", defaultKeshPage()));
    m_pages.push_back(ini.readString("HomePage", "PELN", defaultPelnPage()));
}

std::string tHomePage::getHomePage(std::uint8_t index) const {
    if (index >= m_pages.size()) throw ListIndexError(index);
    return m_pages[index];
}

// Appends and replaces nothing, so the first page added after construction gets index 2.
void tHomePage::setHomePage(std::string page) { m_pages.push_back(std::move(page)); }

std::string homePageUrl(const std::string& page) {
    // A page that names its scheme already would become "http://http://..."
    // and never open.
    const auto startsWith = [&page](std::string_view scheme) {
        if (page.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(page[i])) != scheme[i]) return false;
        return true;
    };
    if (startsWith("http://") || startsWith("https://")) return page;
    return "http://" + page;
}

bool openHomePage(const tHomePage& pages, std::uint8_t index, platform::Browser& browser) {
    return browser.open(homePageUrl(pages.getHomePage(index)));
}

}  // namespace ui

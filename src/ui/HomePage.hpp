#pragma once
// The list of web pages behind the links "Kesh (UK)" (entry 0) and
// "Peln (USA)" (entry 1), read once from the INI file beside the program.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Browser.hpp"

namespace ui {

// The list's index error; the command that asked ends with it.
struct ListIndexError : std::runtime_error {
    explicit ListIndexError(int index)
        : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")") {}
};

// The program's path with the extension of its file name replaced by ".INI",
// or ".INI" appended when the file name has none.
std::string iniPathFor(std::string_view programPath);

// A page is a host name and a path, without a scheme.
std::string defaultKeshPage();
std::string defaultPelnPage();

class tHomePage {
public:
    // Reads section "HomePage" of the INI file beside programPath: key "KESH"
    // (entry 0) and key "PELN" (entry 1), each with its own default.
    explicit tHomePage(std::string_view programPath);

    // Raises ListIndexError for an index at or past the end.
    std::string getHomePage(std::uint8_t index) const;
    void setHomePage(std::string page);
    void GetHomePages(std::string_view) {}
    std::size_t count() const { return m_pages.size(); }

private:
    std::vector<std::string> m_pages;
};

// The one list of the process; the main window's creation fills it.
extern std::unique_ptr<tHomePage> HomePages;

// The address a page is opened at: as it stands when it begins with "http://"
// or "https://" (in any letter case), else with "http://" in front; an empty
// page gives "http://" alone.
std::string homePageUrl(const std::string& page);

// Hands the address of entry index of pages to the browser; false when the
// browser could not be started. Raises ListIndexError before opening anything.
bool openHomePage(const tHomePage& pages, std::uint8_t index, platform::Browser& browser);

}  // namespace ui

#include "platform/Console.hpp"

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "platform/windows/TempFileRemoval.hpp"
#include "platform/windows/WinText.hpp"

#include <shellapi.h>

namespace platform {

namespace {

// Read by the console control handler's thread too.
std::atomic<UINT> g_consoleCodePage{0};

void restoreConsole() { win::restoreConsoleCodePage(); }

}  // namespace

void win::restoreConsoleCodePage() noexcept {
    if (const UINT codePage = g_consoleCodePage.exchange(0)) ::SetConsoleOutputCP(codePage);
}

// The C runtime's argv is in the ANSI code page: the wide command line holds every letter.
std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    wchar_t** wideArgs = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wideArgs == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(win::utf8(wideArgs[i], ::wcslen(wideArgs[i])));
    ::LocalFree(wideArgs);
    return args;
}

void prepareConsole() {
    // The console's own code page is put back when the program ends.
    const UINT current = ::GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8) return;  // no console, or UTF-8 already
    if (!::SetConsoleOutputCP(CP_UTF8)) return;
    g_consoleCodePage = current;
    std::atexit(restoreConsole);
}

// A console, which takes the sequence once asked to (Windows 10 and later).
// _isatty is no guide: NUL is a character device too.
bool isTerminal(int fd) {
    const HANDLE handle = win::handleOf(fd);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace platform

/*
 * Converts names between UTF-8 and UTF-16, turns Windows error codes into std::error_code, and
 * remembers whether each descriptor may write. errorFor and errnoFor both consult cEquivalent
 * first and differ only in what they do with a code it does not know. descriptorFor, canWrite and
 * closeDescriptor share one map under a mutex, so a descriptor has to be made by the first and
 * closed by the last for canWrite to answer correctly.
 */
#include "platform/windows/WinText.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace platform::win {

std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so an empty string has to return
    // before it.
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    // This call only measures. The length is passed explicitly, so no terminator is counted and
    // embedded nulls survive.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (size <= 0) throw std::system_error(EILSEQ, std::generic_category(), utf8);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(), size);
    return text;
}

std::string utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int count = static_cast<int>(length);
    // With no flags, an unpaired surrogate becomes the replacement character U+FFFD instead of an
    // error, so unlike wide this direction does not reject malformed text.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, count, out.data(), size, nullptr, nullptr);
    return out;
}

namespace {

// The errno value that means what a Windows code means; 0 for none.
int cEquivalent(DWORD error) {
    // Sharing and lock violations have no case here, so errorFor keeps their Windows code and text
    // while errnoFor turns them into EACCES.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        default:
            return 0;
    }
}

class SystemCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    // Without its full stop and line end: the message boxes end a sentence themselves.
    std::string message(int code) const override {
        wchar_t* text = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // When FormatMessageW fails, text stays null and length is 0; LocalFree accepts the null.
        std::string out = length > 0 ? utf8(text, length) : std::string();
        ::LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
        return out.empty() ? "Windows error " + std::to_string(code) : out;
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        // Lets a caller test against std::errc: a sharing violation in this category equals
        // errc::permission_denied, because errnoFor gives EACCES for it.
        return {errnoFor(static_cast<DWORD>(code)), std::generic_category()};
    }
};

// What each descriptor of descriptorFor's may do: the handle's access as it
// was opened, since Windows answers no question about it reliably later.
std::mutex g_accessLock;
std::unordered_map<int, bool> g_writes;

}  // namespace

int errnoFor(DWORD error) {
    if (const int equivalent = cEquivalent(error)) return equivalent;
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? EACCES : EIO;
}

const std::error_category& systemCategory() {
    // Error categories are compared by address, so there has to be exactly one instance for codes
    // to compare equal.
    static const SystemCategory category;
    return category;
}

std::error_code errorFor(DWORD error) {
    if (const int equivalent = cEquivalent(error)) return {equivalent, std::generic_category()};
    return {static_cast<int>(error), systemCategory()};
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int descriptorFor(HANDLE handle, DWORD access) {
    const bool writes = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (writes ? 0 : _O_RDONLY) | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(handle);
        throw std::system_error(EMFILE, std::generic_category());
    }
    const std::lock_guard<std::mutex> hold(g_accessLock);
    // Assigns rather than inserts, because the C runtime reuses descriptor numbers and an old
    // entry must not win over the new handle's access.
    g_writes[fd] = writes;
    return fd;
}

bool canWrite(int fd) {
    const std::lock_guard<std::mutex> hold(g_accessLock);
    const auto known = g_writes.find(fd);
    if (known == g_writes.end()) throw std::system_error(EBADF, std::generic_category());
    return known->second;
}

void closeDescriptor(int fd) {
    {
        // The entry goes before the descriptor is closed. After _close another thread may be given
        // the same number by descriptorFor, and a late erase would delete that thread's entry.
        const std::lock_guard<std::mutex> hold(g_accessLock);
        g_writes.erase(fd);
    }
    ::_close(fd);
}

}  // namespace platform::win

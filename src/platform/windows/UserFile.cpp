#include "platform/UserFile.hpp"

#include <io.h>
#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

using win::handleOf;
using win::lastError;

// Others may read and write the file beside us (the netCDF library opens it
// again), but neither delete it nor rename it while we hold it.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens a name for the header check or for writing: a folder opens too, so
// that it is refused as not a regular file rather than as access denied.
HANDLE openNamed(const std::string& path, DWORD access) {
    const HANDLE handle = ::CreateFileW(win::wide(path).c_str(), access, kShare, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::system_error(lastError(), path);
    return handle;
}

bool isRegularFile(HANDLE handle) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// One system call moves at most this many bytes.
DWORD chunk(std::size_t count) {
    return static_cast<DWORD>(std::min<std::size_t>(count, std::size_t{1} << 30));
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) win::closeDescriptor(m_fd);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) win::closeDescriptor(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace {

UserFile checkedRegular(HANDLE handle, const std::string& path, bool writable) {
    UserFile file{FileDescriptor(win::descriptorFor(handle, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ))};
    file.writable = writable;
    if (!isRegularFile(handle)) throw NotRegularFile(path + " is not a regular file");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) throw std::system_error(lastError(), path);
    file.size = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

bool identityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    identity.length = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    return true;
}

// What the name stands for now, without opening it for reading or writing:
// no sharing mode of anyone's stands in the way.
bool identityOfName(const std::string& path, FileIdentity& identity) {
    std::wstring name;
    try {
        name = win::wide(path);
    } catch (const std::system_error&) {
        return false;
    }
    const HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identityOf(handle, identity);
    ::CloseHandle(handle);
    return known;
}

}  // namespace

UserFile openUserFile(const std::string& path) { return checkedRegular(openNamed(path, GENERIC_READ), path, false); }

UserFile openUserFileForUpdate(const std::string& path) {
    const HANDLE handle = ::CreateFileW(win::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return checkedRegular(handle, path, true);
    // A read-only file, a write-protected disk: the read-only open lets the checks say their part.
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) return openUserFile(path);
    throw std::system_error(win::errorFor(error), path);
}

// An open for writing of the held file answers it; opening writes nothing.
int writeDenied(const std::string&, int fd) {
    const HANDLE handle = ::ReOpenFile(handleOf(fd), GENERIC_READ | GENERIC_WRITE, kShare, 0);
    if (handle == INVALID_HANDLE_VALUE) return win::errnoFor(::GetLastError());
    ::CloseHandle(handle);
    return 0;
}

int folderWriteDenied(const std::string& folder) {
    // The folder's own access check for adding a file, without making one.
    const HANDLE handle = ::CreateFileW(win::wide(folder).c_str(), FILE_ADD_FILE, kShare | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win::errnoFor(::GetLastError());
    ::CloseHandle(handle);
    return 0;
}

FileDescriptor createExclusive(const std::string& path) {
    // A new file of ours is renamed into place while it is still open.
    const HANDLE handle = ::CreateFileW(win::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        kShare | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::system_error(lastError(), path);
    return FileDescriptor(win::descriptorFor(handle, GENERIC_READ | GENERIC_WRITE));
}

FileIdentity fileIdentity(int fd) {
    FileIdentity identity;
    if (!identityOf(handleOf(fd), identity)) throw std::system_error(lastError());
    return identity;
}

bool stillSameFile(const std::string& path, int fd, const FileIdentity& checked) {
    FileIdentity named;
    if (!identityOfName(path, named)) return false;
    return named == checked && fileIdentity(fd) == checked;
}

bool namesFile(const std::string& path, int fd) {
    FileIdentity named, held;
    if (!identityOfName(path, named) || !identityOf(handleOf(fd), held)) return false;
    return named.device == held.device && named.inode == held.inode;
}

// Windows has no name for an open handle that a library could open. The path
// does the same here: our handle shares neither deletion nor renaming, so
// while we hold it nobody can move the file away from its name or put
// another file there. (The callers check the identity again afterwards.)
std::string libraryName(int, const std::string& path) { return path; }

FileDescriptor reopenForWriting(int fd) {
    const HANDLE handle = ::ReOpenFile(handleOf(fd), GENERIC_READ | GENERIC_WRITE, kShare, 0);
    if (handle == INVALID_HANDLE_VALUE) throw std::system_error(lastError());
    return FileDescriptor(win::descriptorFor(handle, GENERIC_READ | GENERIC_WRITE));
}

bool readAt(int fd, std::uint64_t offset, char* out, std::size_t count) {
    const HANDLE handle = handleOf(fd);
    while (count > 0) {
        OVERLAPPED where = at(offset);
        DWORD got = 0;
        if (!::ReadFile(handle, out, chunk(count), &got, &where)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) return false;
            throw std::system_error(win::errorFor(error));
        }
        if (got == 0) return false;
        out += got;
        offset += got;
        count -= got;
    }
    return true;
}

void writeAt(int fd, std::uint64_t offset, const char* from, std::size_t count) {
    const HANDLE handle = handleOf(fd);
    while (count > 0) {
        OVERLAPPED where = at(offset);
        DWORD put = 0;
        if (!::WriteFile(handle, from, chunk(count), &put, &where)) throw std::system_error(lastError());
        if (put == 0) throw std::system_error(ENOSPC, std::generic_category());
        from += put;
        offset += put;
        count -= put;
    }
}

// Windows reads ahead by itself on a file read in order.
void adviseWillNeed(int, std::uint64_t, std::uint64_t) {}

std::string libraryPath(const std::string& path) {
    if (path.empty()) return path;
    // The library's own path handling takes "/x" for a Unix path and refuses it,
    // where Windows reads the root of the current drive: the full name is the
    // same file in the form the library takes (a drive, backslashes).
    std::wstring name = win::wide(path);
    const DWORD needed = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
        std::wstring full(needed, L'\0');
        const DWORD length = ::GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
        if (length > 0 && length < needed) name.assign(full.data(), length);
    }
    // The library takes names in the process's ANSI code page, which the
    // program's manifest makes UTF-8 (Windows 10 1903 and later).
    const UINT codePage = ::GetACP();
    if (codePage == CP_UTF8) return win::utf8(name.data(), name.size());
    BOOL lost = FALSE;
    const int size = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, nullptr, 0, nullptr, &lost);
    if (size > 0 && !lost) {
        std::string local(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, local.data(), size, nullptr, nullptr);
        local.resize(static_cast<std::size_t>(size - 1));
        return local;
    }
    // A letter the code page lacks: an existing file's short name is plain ASCII.
    wchar_t shortName[MAX_PATH];
    const DWORD length = ::GetShortPathNameW(name.c_str(), shortName, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return win::utf8(shortName, length);
    return win::utf8(name.data(), name.size());  // the library's open then says what is wrong
}

}  // namespace platform

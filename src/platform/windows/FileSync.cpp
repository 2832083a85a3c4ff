#include "platform/FileSync.hpp"

#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

std::error_code guarded(auto&& call) {
    try {
        return call();
    } catch (const std::system_error& e) {  // a name that is not UTF-8
        return e.code();
    }
}

}  // namespace

std::error_code syncFile(const std::string& path) {
    return guarded([&]() -> std::error_code {
        const HANDLE handle = ::CreateFileW(win::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return win::lastError();
        std::error_code error;
        if (!::FlushFileBuffers(handle)) error = win::lastError();
        ::CloseHandle(handle);
        return error;
    });
}

// A rename writes the folder, and MOVEFILE_WRITE_THROUGH covers only a move
// done as a copy: the folder's own handle is flushed, as the system allows
// for a folder opened with FILE_FLAG_BACKUP_SEMANTICS and for writing.
std::error_code syncFolder(const std::string& path) {
    return guarded([&]() -> std::error_code {
        const HANDLE handle =
            ::CreateFileW(win::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return win::lastError();
        std::error_code error;
        if (!::FlushFileBuffers(handle)) {
            const DWORD code = ::GetLastError();
            // A file system with nothing to flush for a folder (FAT, a network share) says so.
            if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_PARAMETER)
                error = win::errorFor(code);
        }
        ::CloseHandle(handle);
        return error;
    });
}

std::error_code replaceFile(const std::string& from, const std::string& to) {
    return guarded([&]() -> std::error_code {
        if (::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        return win::lastError();
    });
}

std::error_code removeFile(const std::string& path) {
    return guarded([&]() -> std::error_code {
        if (::DeleteFileW(win::wide(path).c_str())) return {};
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return win::errorFor(error);
    });
}

// The new file takes the folder's access rules, as any file made there does.
std::error_code copyPermissions(const std::string&, const std::string&) { return {}; }

}  // namespace platform

namespace platform {

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
std::error_code renameNoReplace(const std::string& from, const std::string& to) {
    return guarded([&]() -> std::error_code {
        if (::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return win::errorFor(error);
    });
}

}  // namespace platform

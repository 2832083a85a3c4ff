/*
 * File steps for putting a new file in place durably: sync, rename, remove and copy permissions.
 * Each reports failure as a returned error code, empty on success, rather than by throwing.
 */
#include "platform/FileSync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code syncPath(const std::string& path, int flags, bool folder) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code error;
    // Some file systems cannot sync a folder and say so with these codes; for a folder that counts
    // as done. The error is taken before close, which may change errno.
    if (::fsync(fd) != 0 && !(folder && (errno == EINVAL || errno == ENOTSUP))) error = lastError();
    ::close(fd);
    return error;
}

}  // namespace

std::error_code syncFile(const std::string& path) { return syncPath(path, O_RDONLY, false); }

std::error_code syncFolder(const std::string& path) {
    // An empty path stands for the current folder, as open would reject it.
    return syncPath(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY, true);
}

std::error_code renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only these codes lead to the fallback; others, such as EEXIST for a taken name, go back to
    // the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return lastError();
    // A file system without the no-replace rename: a hard link fails on an
    // existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
    return {};
}

std::error_code replaceFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
}

std::error_code removeFile(const std::string& path) {
    // A file already gone counts as removed, so repeating the call does no harm.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? std::error_code{} : lastError();
}

std::error_code copyPermissions(const std::string& from, const std::string& to) {
    struct stat status {};
    // With no source file there is nothing to copy, and the target keeps its own permissions.
    if (::stat(from.c_str(), &status) != 0) return errno == ENOENT ? std::error_code{} : lastError();
    // The mask drops the file type and the set-id and sticky bits: 0104755 becomes 0755.
    if (::chmod(to.c_str(), status.st_mode & 0777) != 0) return lastError();
    return {};
}

}  // namespace platform

/*
 * Opens, checks, compares, reads and writes files through POSIX descriptors. Both user-file opens
 * hand their descriptor to one check that takes ownership and accepts only a regular file, and an
 * open for update falls back to read-only when writing is refused. Device, inode and length
 * together tell later whether a path still leads to the file held open. The opens, reads and
 * writes report failure as std::system_error, while the two write checks return an errno value.
 */
#include "platform/UserFile.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were merely overwritten; the test above
        // keeps a self-move from closing its own.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace {

// O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

UserFile checkedRegular(int fd, const std::string& path, bool writable) {
    // Ownership is taken before the checks, so a throw below still closes fd.
    UserFile file{FileDescriptor(fd)};
    file.writable = writable;
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), path);
    if (!S_ISREG(status.st_mode)) throw NotRegularFile(path + " is not a regular file");
    file.size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

FileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace

UserFile openUserFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    return checkedRegular(fd, path, false);
}

UserFile openUserFileForUpdate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | kOpenFlags);
    if (fd >= 0) return checkedRegular(fd, path, true);
    // A folder answers EISDIR here: the read-only open names it as such.
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EISDIR)
        return openUserFile(path);
    throw std::system_error(errno, std::generic_category(), path);
}

// Returns 0 when nothing is found against writing, else an errno value. The descriptor answers for
// the file system and the file's flags, the path for the effective user's permissions.
int writeDenied(const std::string& path, int fd) {
    struct statvfs system {};
    if (::fstatvfs(fd, &system) == 0 && (system.f_flag & ST_RDONLY)) return EROFS;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
#ifdef __linux__
    // An append-only or immutable file takes no write in place, whatever its mode says.
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL))) return EPERM;
#endif
    return 0;
}

int folderWriteDenied(const std::string& folder) {
    // Adding a name to a folder takes search permission as well as write.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

FileDescriptor createExclusive(const std::string& path) {
    // O_EXCL makes an existing name fail with EEXIST, a symbolic link included, so no present file
    // is opened or emptied.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    return FileDescriptor(fd);
}

FileIdentity fileIdentity(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category());
    return identityOf(status);
}

bool stillSameFile(const std::string& path, int fd, const FileIdentity& checked) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return false;
    // The length counts too: a file that grew since the check no longer matches, though its inode
    // is the same.
    return identityOf(named) == checked && fileIdentity(fd) == checked;
}

// Length is left out here, so the answer stays true while the file grows.
bool namesFile(const std::string& path, int fd) {
    struct stat named {}, held {};
    if (::stat(path.c_str(), &named) != 0 || ::fstat(fd, &held) != 0) return false;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::string libraryName(int fd, const std::string&) { return "/proc/self/fd/" + std::to_string(fd); }

FileDescriptor reopenForWriting(int fd) {
    // Opening the /proc link reaches the held file itself even after a rename, and gives a new
    // open file description with its own access mode.
    const int opened = ::open(libraryName(fd, {}).c_str(), O_RDWR | kOpenFlags);
    if (opened < 0) throw std::system_error(errno, std::generic_category());
    return FileDescriptor(opened);
}

bool readAt(int fd, std::uint64_t offset, char* out, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        // End of file. Asking for 10 bytes at offset 0 of a 6-byte file gets 6, then 0: the result
        // is false, with those 6 already in out.
        if (got == 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

void writeAt(int fd, std::uint64_t offset, const char* from, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::pwrite(fd, from, count, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        // Without this, a write that takes nothing would repeat the loop forever.
        if (put == 0) throw std::system_error(ENOSPC, std::generic_category());
        from += put;
        offset += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
}

void adviseWillNeed(int fd, std::uint64_t offset, std::uint64_t count) {
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_WILLNEED);
}

std::string libraryPath(const std::string& path) { return path; }

}  // namespace platform

#include "platform/posix/UserFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UserFile openUserFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    UserFile file{FileDescriptor(fd)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), path);
    if (!S_ISREG(status.st_mode)) throw NotRegularFile(path + " is not a regular file");
    file.size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

FileDescriptor reopenForWriting(const std::string& path, int same) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    FileDescriptor file(fd);
    struct stat opened {}, held {};
    if (::fstat(fd, &opened) != 0 || ::fstat(same, &held) != 0) throw std::system_error(errno, std::generic_category(), path);
    if (opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) return {};
    return file;
}

bool readAt(int fd, std::uint64_t offset, char* out, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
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

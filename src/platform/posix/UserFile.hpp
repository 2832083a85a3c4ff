#pragma once
// Files the user names: opened read-only for a check, without ever waiting on
// a FIFO or a device, and only when they are regular files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// Owns one open descriptor; closes it at scope end.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A path that names a directory, FIFO, device or socket.
struct NotRegularFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UserFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
};

// Opens path read-only. Raises std::system_error with the system's code when
// it cannot be opened, NotRegularFile for anything but a regular file.
UserFile openUserFile(const std::string& path);

// Opens the file that the open descriptor `same` holds, by path, for reading
// and writing. An empty descriptor when the path now names another file (or
// none); raises std::system_error when it cannot be opened for writing.
FileDescriptor reopenForWriting(const std::string& path, int same);

// Reads exactly out.size() bytes at offset; false when the file ends first.
// Raises std::system_error for a failed read.
bool readAt(int fd, std::uint64_t offset, char* out, std::size_t count);

// Writes all count bytes at offset. Raises std::system_error for a failed
// write (ENOSPC when the system takes no more).
void writeAt(int fd, std::uint64_t offset, const char* from, std::size_t count);

// Tells the system that these bytes will be read soon. Advice only: nothing
// is reported, a system without it simply reads them when asked.
void adviseWillNeed(int fd, std::uint64_t offset, std::uint64_t count);

// The name to give the netCDF library for a path in UTF-8: the same bytes
// where the library takes UTF-8, the system's own code for them elsewhere.
std::string libraryPath(const std::string& path);

// Paths in the program are UTF-8 strings; these make and read
// std::filesystem paths without the system's narrow code page in between.
inline std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace platform

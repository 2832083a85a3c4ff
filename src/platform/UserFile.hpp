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
    bool writable = false;  // fd is open for reading and writing
};

// What makes an open file the one that was checked: the file itself (device
// and inode, or what a system has in their place) and its length.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t length = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Opens path read-only. Raises std::system_error with the system's code when
// it cannot be opened, NotRegularFile for anything but a regular file.
UserFile openUserFile(const std::string& path);

// Opens path as openUserFile does, but for reading and writing when the user
// may write it (opening writes nothing); read-only, writable false, when the
// system does not permit writing (permissions, a read-only file system), so
// that the checks can still run and say their part first.
UserFile openUserFileForUpdate(const std::string& path);

// What an open of path for writing would answer, asked without opening it:
// 0 when it would succeed, else its errno (EACCES, EROFS, ...).
int writeDenied(const std::string& path, int fd);

// The same for a new file in folder: 0 when one could be made there, else its errno.
int folderWriteDenied(const std::string& folder);

// The identity of the file fd holds, its length as it is now. Raises std::system_error.
FileIdentity fileIdentity(int fd);

// True when path still names the file fd holds and that file still has the
// identity checked (its length included): nobody has renamed another file over
// the path, moved or removed it, or cut it short or lengthened it.
bool stillSameFile(const std::string& path, int fd, const FileIdentity& checked);

// Creates path for reading and writing; it must not exist yet (nor be a
// link). Raises std::system_error (file_exists when the name is taken).
FileDescriptor createExclusive(const std::string& path);

// True when path names the very file fd holds (a second name of it included).
bool namesFile(const std::string& path, int fd);

// The name by which a library that opens files only by name opens exactly the
// file fd holds, whatever the path names by then (Linux: /proc/self/fd/N).
// Never for messages: those name path.
std::string libraryName(int fd, const std::string& path);

// Opens the file fd holds once more, for reading and writing, whatever its
// path names by now. Raises std::system_error when the user may not write it.
FileDescriptor reopenForWriting(int fd);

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

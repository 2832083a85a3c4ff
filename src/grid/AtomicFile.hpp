#pragma once
// Every file the tool creates is written under a name of its own beside its
// target and put in place by one rename once it is complete and on the disk:
// a failure or a power loss leaves either the earlier file or the whole new
// one under the target's name, never part of one, and never touches anything
// but the target.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/TempFiles.hpp"
#include "platform/UserFile.hpp"

namespace grid {

// A fresh file beside target, ".talvo-KIND-TAG.tmp", created empty and
// exclusively so that removing it later never removes anything else. path is
// set and the file registered for removal on a signal only once the create has
// made it ours: a signal before then could remove another program's file.
// Raises std::system_error when no name can be claimed.
platform::FileDescriptor claimTemporaryFile(const std::string& target, std::string_view kind, std::string& path,
                                            std::optional<platform::TempFileRegistration>& registration);

// Where a new file is made durable, for tests to watch the order; empty ones
// do the real thing. The file is synced before its rename, the folder after.
struct AtomicFileSeams {
    // Given the temporary file's path; platform::syncData on its descriptor when empty.
    std::function<std::error_code(const std::string& file)> syncFile;
    std::function<std::error_code(const std::string& folder)> syncFolder;  // platform::syncFolder when empty
};

class AtomicFile {
public:
    enum class Mode {
        NoReplace,  // an existing target stays and the commit fails (backups: never one over another)
        Replace,    // the target is replaced and its permission bits go to the new file
    };

    // Claims the temporary file for target; kind goes into its name. Raises
    // std::runtime_error "Cannot write TARGET : ..." when it cannot.
    AtomicFile(std::string target, std::string_view kind, AtomicFileSeams seams = {});
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return m_fd.get(); }
    // The temporary file's path; messages name target().
    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }
    // The name by which the netCDF library creates or opens exactly this file.
    std::string libraryName() const { return platform::libraryName(m_fd.get(), m_path); }

    // Puts the bytes written so far, through any descriptor of the file, on the disk.
    void sync();
    // Syncs the file, renames it over (or, for NoReplace, beside no) target
    // and syncs the folder. The file is in place once committed() is true,
    // even when the folder's sync then fails.
    void commit(Mode mode);
    bool committed() const { return m_committed; }

    // Raises "Cannot write TARGET : <the error's text>" for an error; nothing otherwise.
    void check(const std::error_code& error) const;

private:
    std::string m_target;
    AtomicFileSeams m_seams;
    std::string m_path;
    std::optional<platform::TempFileRegistration> m_registration;
    platform::FileDescriptor m_fd;
    bool m_committed = false;
};

// Writes text as the whole of a new file and puts it in place of target
// (AtomicFile::Mode::Replace); raises as AtomicFile does.
void replaceWithText(const std::string& target, std::string_view kind, std::string_view text);

}  // namespace grid

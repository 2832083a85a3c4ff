/*
 * Builds a file under a temporary name beside its target and moves it there with one rename. The
 * constructor claims the name, the caller writes through the descriptor, and commit copies
 * permissions, syncs, renames and syncs the folder, in that order. Until m_committed is set the
 * object owns the temporary file and its destructor removes it.
 */
#include "grid/AtomicFile.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

#include "grid/Layout.hpp"
#include "platform/DataSync.hpp"
#include "platform/FileSync.hpp"

namespace grid {

platform::FileDescriptor claimTemporaryFile(const std::string& target, std::string_view kind, std::string& path,
                                            std::optional<platform::TempFileRegistration>& registration) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        // Two 32-bit draws make one 64-bit tag; its 16 hex digits and the terminator fill hex
        // exactly.
        const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
        const std::string candidate = beside(target, ".talvo-" + std::string(kind) + "-" + hex + ".tmp");
        try {
            platform::FileDescriptor fd = platform::createExclusive(candidate);
            registration.emplace(candidate.c_str());
            path = candidate;
            return fd;
        } catch (const std::system_error& e) {
            // Only a name already taken is tried again, with a new tag, for nine attempts in all
            // (0 to 8); any other error is passed on at once.
            if (e.code() != std::errc::file_exists || attempt == 8) throw;
        }
    }
}

AtomicFile::AtomicFile(std::string target, std::string_view kind, AtomicFileSeams seams)
    : m_target(std::move(target)), m_seams(std::move(seams)) {
    try {
        m_fd = claimTemporaryFile(m_target, kind, m_path, m_registration);
    } catch (const std::system_error& e) {
        check(e.code());
    }
}

AtomicFile::~AtomicFile() {
    if (m_committed) return;
    // Closed first: a system that removes no open file (Windows) removes this one.
    m_fd = platform::FileDescriptor();
    (void)platform::removeFile(m_path);
    // Given up last, so that a signal during the removal still finds the file registered.
    m_registration.reset();
}

void AtomicFile::check(const std::error_code& error) const {
    if (error) throw std::runtime_error("Cannot write " + m_target + " : " + error.message());
}

void AtomicFile::sync() {
    if (m_seams.syncFile) {
        check(m_seams.syncFile(m_path));
        return;
    }
    try {
        platform::syncData(m_fd.get());
    } catch (const std::system_error& e) {
        check(e.code());
    }
}

void AtomicFile::commit(Mode mode) {
    // Done before the rename, so that the new file never stands under the target's name with other
    // permission bits.
    if (mode == Mode::Replace) check(platform::copyPermissions(m_target, m_path));
    // Without the sync a power loss after the rename can leave an empty or
    // partial file under the target's name.
    sync();
    check(mode == Mode::Replace ? platform::replaceFile(m_path, m_target)
                                : platform::renameNoReplace(m_path, m_target));
    // Set before the folder's sync can throw: the destructor must no longer remove anything by the
    // old name.
    m_committed = true;
    m_registration.reset();  // the name is the target's now
    const std::string folder = parentFolder(m_target);
    check(m_seams.syncFolder ? m_seams.syncFolder(folder) : platform::syncFolder(folder));
}

void replaceWithText(const std::string& target, std::string_view kind, std::string_view text) {
    AtomicFile file(target, kind);
    try {
        platform::writeAt(file.fd(), 0, text.data(), text.size());
    } catch (const std::system_error& e) {
        // The exception leaves through the destructor of file, which removes the temporary file;
        // the target is untouched.
        file.check(e.code());
    }
    file.commit(AtomicFile::Mode::Replace);
}

}  // namespace grid

#pragma once
// Putting a finished file in place so that a power loss leaves either the old
// file or the whole new one under its name.

#include <string>
#include <system_error>

namespace platform {

// Writes the file's data and metadata to the disk.
std::error_code syncFile(const std::string& path);

// Writes the folder's entries to the disk, so that a rename into it lasts.
// A file system that cannot sync a folder has nothing to write: no error then.
std::error_code syncFolder(const std::string& path);

// Renames from to `to` unless `to` exists: then EEXIST and nothing changes.
std::error_code renameNoReplace(const std::string& from, const std::string& to);

// Puts `from` in place of `to`, replacing it in one step.
std::error_code replaceFile(const std::string& from, const std::string& to);

// Removes a file; nothing to do when it does not exist.
std::error_code removeFile(const std::string& path);

// Gives `to` the permission bits of `from`; nothing to do when `from` does not exist.
std::error_code copyPermissions(const std::string& from, const std::string& to);

}  // namespace platform

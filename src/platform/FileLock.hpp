#pragma once
// Advisory locks between programs that write the same file.

namespace platform {

// Locks the whole open file without waiting: exclusively on a descriptor open
// for writing, shared on a read-only one (which cannot write, but keeps a
// writer out while it reads). The lock belongs to this open of the file, not
// to the process: closing another descriptor of the file (as a library that
// opens it by name does) leaves it in place, and it holds on NFS as well. True
// when taken (it lasts until the descriptor is closed), false when another
// open of the file holds a conflicting one. Raises std::system_error when the
// system cannot lock it.
bool tryLockFile(int fd);

}  // namespace platform

#pragma once
// The user's grid for the length of one command: the one handle through which
// it is read, checked and written.
//
// It opens the grid once (for reading and writing when the user may write it
// and the command writes; else read-only), locks that open file and holds it,
// and the lock, until the command ends. The header is checked through that
// descriptor and kept; the netCDF library reads the grid through the same
// open file (platform::libraryName) but never writes it: the window, the
// value range and the version text are written here, at the places the
// checked header gives, so that every other byte of the file stays as its
// writer left it. Before anything that vouches for the values is written, the
// path must still name the checked file, at the length it was checked with.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

// Makes what was written durable, given our descriptor of the grid. Raises
// std::system_error when the data cannot reach the disk.
using SyncData = std::function<void(int fd)>;

class GridFile {
public:
    enum class Access {
        Read,    // checks only: read-only, a shared lock; the grid keeps its bytes and times
        Update,  // for reading and writing where permitted (read-only otherwise: the checks still run)
    };

    // Opens, locks and checks path, and catalogues and inspects it into
    // record. Nothing, with the reason shown, when another program holds the
    // lock or the inspection rejects the grid. Raises for errors.
    // locked: told once the lock is taken, before anything is read.
    static std::unique_ptr<GridFile> open(Host& host, GridRecord& record, const std::string& path, Access access,
                                          SyncData syncData = {}, const std::function<void()>& locked = {});
    ~GridFile();
    GridFile(const GridFile&) = delete;
    GridFile& operator=(const GridFile&) = delete;

    const std::string& path() const { return m_path; }
    int fd() const { return m_file.fd.get(); }
    // The grid as the library reads it (read-only), and its checked header
    // as it stands now (the version text moves what follows it).
    const netcdf::tCDF& catalogue() const { return *m_catalogue; }
    const netcdf::ClassicHeader& header() const { return m_header; }
    // The header's bytes as they are on the disk now.
    std::string headerBytes() const;
    // The "source" text as it is on the disk now; raises when there is none.
    std::string version() const;
    // Where z's values start when they are stored as big-endian shorts the
    // library reads at the same places; nothing otherwise.
    std::optional<std::uint64_t> shortZ() const;

    // Raises "Permission denied" as the library's own open for writing would
    // say it when the user may not write the grid: before anything is written.
    void requireWritable() const;
    // Raises unless the path still names the checked file at its length.
    void requireSameFile() const;

    // The descriptor writes go through (the grid is open for writing by now).
    int writer();
    // Values of a one-dimensional variable, converted to the type it is
    // stored as (short, int, float or double), at element first on.
    void writeValues(int varid, std::uint64_t first, std::span<const std::int16_t> values);
    void writeRaw(std::uint64_t offset, std::string_view bytes);
    // The global "source" text replaced by text in place: the header must
    // still end before the first data. Raises otherwise, with nothing written.
    void writeVersion(std::string_view text);
    // Header bytes checked by the caller to leave every variable where it is
    // (spliceVersion), written in place of the header.
    void writeHeader(const std::string& bytes);
    // What was written reaches the disk, or the command fails.
    void sync();
    bool written() const { return m_written; }

    // Ends the command's hold: the library's handle and our descriptor close,
    // and with it the lock. What was written unsynced is synced first.
    void close();

    // The header bytes with the "source" text replaced, checked to leave
    // every variable where it is; nothing when it does not fit before the data.
    static std::optional<std::string> spliceVersion(const std::string& headerBytes,
                                                    const netcdf::ClassicHeader& header, std::string_view text);

private:
    GridFile(std::string path, platform::UserFile file, SyncData syncData);
    void reread();

    std::string m_path;
    platform::UserFile m_file;
    platform::FileDescriptor m_writer;  // when our own descriptor is read-only
    platform::FileIdentity m_checked{};
    netcdf::ClassicHeader m_header;
    std::unique_ptr<netcdf::tCDF> m_catalogue;
    SyncData m_syncData;
    bool m_written = false;
    bool m_unsynced = false;
};

}  // namespace grid

#include "grid/Convert.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "grid/AtomicFile.hpp"
#include "grid/Cancel.hpp"
#include "grid/Checksum.hpp"
#include "grid/Layout.hpp"
#include "grid/rArea.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {

constexpr const char* kInvalidNumber = "Invalid Version Number";

// Values per library call in the copy; the two buffers stay this size
// whatever the window, so memory does not grow with it.
constexpr std::size_t kBlockValues = std::size_t{1} << 16;

// The library's own I/O buffer for the source and the update: its default of
// a few kilobytes costs a system call or two per few kilobytes copied.
constexpr std::size_t kFileBufferBytes = std::size_t{1} << 16;

// The update file while it is built: the library creates it through the
// claimed temporary file, and it is renamed into place only once complete, on
// the disk and closed, so a failure or a power loss never leaves a
// half-written file under the final name.
class UpdateFile {
public:
    UpdateFile(const std::string& finalPath, const ConvertSeams& seams) : m_file(finalPath, "convert", seams) {
        // The name is ours, so the create may replace the empty file; it
        // creates exactly the claimed file, whatever the name says by now.
        DatasetId = ncCreate(m_file.libraryName(), kNcClobber, kFileBufferBytes);
    }

    ~UpdateFile() {
        const int id = std::exchange(DatasetId, -1);
        if (id >= 0) {
            try {
                ncClose(id);
            } catch (...) {
                // The failure that brought us here is the one to report.
            }
        }
    }

    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    // A new file leaves define mode by being closed and opened again.
    void reopenForWriting() {
        ncClose(std::exchange(DatasetId, -1));
        DatasetId = ncOpen(m_file.libraryName(), kNcWrite, kFileBufferBytes);
    }

    // Closes the file (a failed flush is reported) and puts it in place with
    // the permissions of the file it replaces. Returns the SHA-256 of the
    // bytes synced and renamed, read from the file itself before the rename:
    // the checksum then vouches for exactly those, whatever the name holds later.
    std::string commit() {
        ncClose(std::exchange(DatasetId, -1));
        std::string digest = sha256OfDescriptor(m_file.fd(), m_file.target());
        m_file.commit(AtomicFile::Mode::Replace);
        return digest;
    }

    std::int32_t DatasetId = -1;

private:
    AtomicFile m_file;
};

// The source's z length, when its variable 5 has one; nothing otherwise (the
// first read then reports what is wrong with it).
std::optional<std::size_t> sourceValueCount(const tCDF& source) {
    if (source.VarCount <= kZ) return std::nullopt;
    const auto dim = source.Variables[kZ].FirstDimId;
    if (dim < 0 || dim >= source.DimCount) return std::nullopt;
    return source.Dimensions[static_cast<std::size_t>(dim)].Length;
}

void WriteUpdateHeader(const tCDF& source, UpdateFile& update, const CellWindow& w, float version) {
    const int id = update.DatasetId;
    const std::int32_t columns = checkedAdd(checkedSub(w.LastCol, w.FirstCol), 1);
    const std::int32_t rows = checkedAdd(checkedSub(w.LastRow, w.FirstRow), 1);

    std::int32_t side = 0, xysize = 0;
    ncDefDim(id, ncName(kSideName), 2, side);
    ncDefDim(id, ncName(kXYSizeName), static_cast<std::size_t>(checkedMul(columns, rows)), xysize);

    // Exactly as many characters as the grid name: a shorter title is padded
    // with the buffer's NULs, a longer one cut.
    NcName title{};
    ncGetAttText(source.DatasetId, kNcGlobal, ncName(kTitleName), title);
    ncPutAttText(id, kNcGlobal, ncName(kTitleName), GridName.size(), title);
    const std::string text = versionText(version);
    ncPutAttText(id, kNcGlobal, ncName(kSourceName), text.size(), ncName(text));

    defineLayoutVariables(id, side, xysize, kNcShort);

    update.reopenForWriting();
    const int data = update.DatasetId;
    const long double n = w.CellsPerDegree;
    auto put = [data](int var, std::size_t index, long double value) {
        ncPutVar1Double(data, var, index, static_cast<double>(value));
    };
    put(kXRange, 0, w.FirstCol / n - 180);
    put(kXRange, 1, w.LastCol / n - 180);
    put(kYRange, 0, 90 - w.LastRow / n);
    put(kYRange, 1, 90 - w.FirstRow / n);
    // Placeholders until the copy knows the range.
    ncPutVar1Short(data, kZRange, 0, std::int16_t{-9999});
    ncPutVar1Short(data, kZRange, 1, std::int16_t{9999});
    put(kSpacing, 0, 1 / n);
    put(kSpacing, 1, 1 / n);
    ncPutVar1Short(data, kDimension, 0, narrow<std::int16_t>(columns));
    ncPutVar1Short(data, kDimension, 1, narrow<std::int16_t>(rows));
}

// Why a window cannot become an update that an upgrade applies: edges
// reversed, outside the globe, or rows of another length than the window's
// (a full circle); nothing when it can.
std::optional<std::string> windowMismatch(std::int16_t west, std::int16_t south, std::int16_t east,
                                          std::int16_t north, const CellWindow& window, std::int32_t rowLength) {
    const std::string edges = "its window, x_range " + std::to_string(west) + " to " + std::to_string(east) +
                              " and y_range " + std::to_string(south) + " to " + std::to_string(north);
    if (east < west || north < south) return edges + ", has reversed edges";
    if (west < -180 || east > 180 || south < -90 || north > 90) return edges + ", does not lie inside the globe";
    const std::int32_t columns = window.LastCol - window.FirstCol + 1;
    if (rowLength != columns)
        return "its rows hold " + std::to_string(rowLength) + " values, its window " + std::to_string(columns) +
               " columns";
    return std::nullopt;
}

// A double beyond float range would fail the library's conversion of the whole
// block: it becomes the infinity of its sign, which the value rule counts as lost.
inline float toFloat(double d) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (std::fabs(d) > std::numeric_limits<float>::max()) return d > 0 ? inf : -inf;
    return static_cast<float>(d);
}

std::string lostValuesLine(std::int64_t count) {
    return count == 1 ? "1 value was written as 0: not a number or outside -32768 to 32767"
                      : std::to_string(count) + " values were written as 0: not numbers or outside -32768 to 32767";
}

std::string tooHighMessage(std::uint16_t number) {
    return "Update number " + std::to_string(number) + " is too high: its version " +
           formatVersion(updateVersion(number)) + " would be stored as " + versionText(updateVersion(number)) +
           ", which does not tell it from its neighbours; the highest number is " +
           std::to_string(kLastUpdateNumber);
}

}  // namespace

std::optional<std::uint16_t> parseUpdateNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Outcome BuildUpdateFile(Host& host, GridRecord& record, const std::string& sourcePath,
                        const std::string& numberText, char decimalSeparator, const ConvertSeams& seams) {
    const auto number = parseUpdateNumber(numberText);
    if (!number) {
        host.message(kInvalidNumber);
        return Outcome::Refused;
    }
    if (*number > kLastUpdateNumber) {
        host.message(tooHighMessage(*number));
        return Outcome::Refused;
    }
    BusyScope busy(host);
    try {
        tCDF source(sourcePath, false, kFileBufferBytes);
        if (const auto why = layoutMismatch(source, kIncompatibleFile)) ShowFatalAndHalt(*why, source.DatasetId);

        const int src = source.DatasetId;
        std::int16_t west = 0, east = 0, south = 0, north = 0;
        if (source.runsAlongFirstDimension(kXRange)) {
            ncGetVar1Short(src, kXRange, 0, west);
            ncGetVar1Short(src, kXRange, 1, east);
        }
        if (source.runsAlongFirstDimension(kYRange)) {
            ncGetVar1Short(src, kYRange, 0, south);
            ncGetVar1Short(src, kYRange, 1, north);
        }
        double spacing = 0;
        ncGetVar1Double(src, kSpacing, 0, spacing);
        const std::uint8_t n = CellsPerDegree(spacing);
        // A width or height beyond 16 bits is a range error; the width is used
        // (through RowLength) to find a node in the source, the height nowhere.
        narrow<std::int16_t>(checkedSub(east, west));
        narrow<std::int16_t>(checkedSub(north, south));

        const tAreaDefObj area(0, west, south, east, north);
        const CellWindow window = cellWindow(area, spacing);
        const std::int32_t rowLength = RowLength(west, east, n);
        const float version = updateVersion(*number);
        const std::string updatePath = updateFileName(sourcePath, *number);
        // The update would take the source's own place (x.001 converted to 1).
        if (platform::namesFile(updatePath, source.fd())) {
            host.message(updatePath + " is the source itself: the update would replace it");
            return Outcome::Refused;
        }

        // Row r of the window is the run of its columns from (r - FirstRow) *
        // rowLength in the source: the last node lies furthest out. A source
        // too short for that is refused before anything is created.
        if (const auto why = windowMismatch(west, south, east, north, window, rowLength)) {
            host.message(std::string(kIncompatibleFile) + *why);
            return Outcome::Refused;
        }
        const std::int64_t columns = window.LastCol - window.FirstCol + 1;
        if (const auto available = sourceValueCount(source)) {
            const auto needed = std::uint64_t(windowIndex(window.LastRow, window.LastCol, window, rowLength)) + 1;
            if (needed > *available) {
                host.message(std::string(kIncompatibleFile) + "z holds " + std::to_string(*available) +
                             " values, the window needs " + std::to_string(needed));
                return Outcome::Refused;
            }
        }

        UpdateFile update(updatePath, seams);
        WriteUpdateHeader(source, update, window, version);

        record.ZMin = kZMinStart;
        record.ZMax = kZMaxStart;
        std::int64_t lost = 0;
        {
            // A double source is read as doubles: the library's own conversion
            // to float fails on values beyond float range, which the value rule
            // takes. Any other type converts to float without loss of range.
            const bool doubles = source.VarCount > kZ && source.Variables[kZ].VarType == kNcDouble;
            std::vector<double> wide(doubles ? kBlockValues : 0);
            std::vector<float> in(kBlockValues);
            std::vector<std::int16_t> out(kBlockValues);
            auto copyRun = [&](std::int64_t start, std::int64_t count) {
                while (count > 0) {
                    // The update is put in place only at the end: nothing of it is left behind.
                    if (host.cancelRequested()) throw Cancelled("Convert cancelled: no update file was written");
                    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(count, kBlockValues));
                    const auto at = static_cast<std::size_t>(start);
                    if (doubles) {
                        ncGetVaraDouble(src, kZ, at, std::span<double>(wide.data(), size));
                        std::transform(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(size), in.begin(), toFloat);
                    } else {
                        ncGetVaraFloat(src, kZ, at, std::span<float>(in.data(), size));
                    }
                    // Locals: stores into out could otherwise alias the record's fields.
                    std::int16_t zmin = record.ZMin, zmax = record.ZMax;
                    for (std::size_t k = 0; k < size; ++k) {
                        const std::int16_t v = toUpdateValue(in[k]);
                        lost += v == 0;
                        widenRange(v, zmin, zmax);
                        out[k] = v;
                    }
                    record.ZMin = zmin;
                    record.ZMax = zmax;
                    ncPutVaraShort(update.DatasetId, kZ, at, std::span<const std::int16_t>(out.data(), size));
                    start += static_cast<std::int64_t>(size);
                    count -= static_cast<std::int64_t>(size);
                }
            };
            const std::int64_t rows = window.LastRow - window.FirstRow + 1;
            if (rowLength == columns) {
                copyRun(0, rows * columns);  // rows follow each other: one run
            } else {
                for (std::int64_t r = 0; r < rows; ++r) copyRun(r * rowLength, columns);
            }
        }

        source.release();
        host.processEvents();
        ncPutVar1Short(update.DatasetId, kZRange, 0, record.ZMin);
        ncPutVar1Short(update.DatasetId, kZRange, 1, record.ZMax);
        const std::string digest = update.commit();
        // After the update and like it, so that it vouches only for bytes already in place.
        writeChecksumFile(updatePath, digest);
        host.processEvents();

        host.appendLine(sourcePath + " has been converted to TALVO update file version " +
                        formatVersion(version, decimalSeparator));
        if (lost > 0) host.appendLine(lostValuesLine(lost));
        return Outcome::Done;
    } catch (const Refusal& refusal) {
        host.message(refusal.what());
        return Outcome::Refused;
    }
}

}  // namespace grid

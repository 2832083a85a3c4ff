/*
 * Opens or creates a netCDF dataset and, for an existing one, copies its dimensions, attributes
 * and variables into tables in memory. Opening runs in a fixed order: a header check on the
 * descriptor, the library's own open, then a catalogue pass that fills the tables by index.
 * DatasetId is the state the methods share: it is -1 while nothing is open, and each close swaps
 * in -1 before calling ncClose, so a close that throws is not tried again on the same id.
 */
#include "netcdf/rCDF.hpp"

#include <new>
#include <utility>

#include "netcdf/RunTime.hpp"

namespace netcdf {

namespace {

// Rows are addressed with a test against the table's bound.
void checkRow(std::int32_t row, std::int32_t bound) {
    // The bound is the last accepted row, not a count: with kMaxDimensionRow at 100, rows 0 to 100
    // pass and row 101 raises RangeError.
    if (row < 0 || row > bound) throw RangeError();
}

}  // namespace

tCDF::tCDF(const std::string& path, bool create, std::size_t bufferSize) : m_path(path), m_bufferSize(bufferSize) {
    if (create) {
        DatasetId = ncCreate(path, kNcClobber, m_bufferSize);
        return;
    }
    // m_own holds the descriptor and m_fd is a plain copy of its number, so the rest of the class
    // works the same for both constructors.
    m_own = openNamedFile(path);
    m_fd = m_own.fd.get();
    openChecked();
}

tCDF::tCDF(const std::string& path, int fd, std::size_t bufferSize)
    : m_path(path), m_fd(fd), m_bufferSize(bufferSize) {
    openChecked();
}

void tCDF::openChecked() {
    // The library's own header parser is not made for damaged files: it only
    // ever sees one that passed our bounded check, and opens that very file.
    m_header = checkOpenFile(m_fd);
    DatasetId = ncOpen(platform::libraryName(m_fd, m_path), kNcNoWrite, m_bufferSize);
    // Both callers are constructors, and a constructor that throws runs no destructor, so the
    // dataset has to be closed here before the exception leaves.
    try {
        catalogue();
    } catch (const std::bad_alloc&) {
        closeQuietly();
        throw Refusal("Out of memory");
    } catch (const Refusal&) {
        throw;  // already closed
    } catch (...) {
        closeQuietly();
        throw;
    }
}

tCDF::~tCDF() { closeQuietly(); }

void tCDF::closeQuietly() noexcept {
    const int id = std::exchange(DatasetId, -1);
    if (id < 0) return;
    try {
        ncClose(id);
    } catch (...) {
        // An error path is already on its way to the user; a second message would hide it.
    }
}

void tCDF::release() {
    const int id = std::exchange(DatasetId, -1);
    if (id >= 0) ncClose(id);
}

void tCDF::reopenForWriting() {
    ncClose(std::exchange(DatasetId, -1));
    DatasetId = ncOpen(platform::libraryName(m_fd, m_path), kNcWrite, m_bufferSize);
}

bool tCDF::runsAlongFirstDimension(int varid) const {
    // The range test guards the index. A dataset just created has VarCount 0, so the answer is
    // false for any varid.
    return varid >= 0 && varid < VarCount && Variables[static_cast<std::size_t>(varid)].FirstDimId == 0;
}

void tCDF::catalogue() {
    ncInqNDims(DatasetId, DimCount);
    Dimensions.resize(static_cast<std::size_t>(DimCount));
    for (std::int32_t d = 0; d < DimCount; ++d) {
        checkRow(d, kMaxDimensionRow);
        auto& row = Dimensions[static_cast<std::size_t>(d)];
        ncInqDimName(DatasetId, d, row.Name);
        ncInqDimLen(DatasetId, d, row.Length);
    }

    ncInqNAtts(DatasetId, AttCount);
    readAttributes(kNcGlobal, AttCount, Attributes, false);

    ncInqNVars(DatasetId, VarCount);
    Variables.resize(static_cast<std::size_t>(VarCount));
    for (std::int32_t v = 0; v < VarCount; ++v) {
        checkRow(v, kMaxRow);
        auto& row = Variables[static_cast<std::size_t>(v)];
        ncInqVarType(DatasetId, v, row.VarType);
        std::int32_t ndims = 0;
        ncInqVarNDims(DatasetId, v, ndims);
        // This has to come before the dimension id is asked for, because dimid below has room for
        // one id only.
        if (ndims > 1) ShowFatalAndHalt(kSingleDimensionMessage, DatasetId);
        if (ndims == 1) {
            std::int32_t dimid = kNoDimension;
            ncInqVarDimId(DatasetId, v, std::span<std::int32_t>(&dimid, 1));
            row.FirstDimId = dimid;
        }
        ncInqVarName(DatasetId, v, row.Name);
        ncInqVarNAtts(DatasetId, v, row.AttCount);
        readAttributes(v, row.AttCount, row.Attributes, true);
    }
}

void tCDF::readAttributes(int varid, std::int32_t count, std::vector<AttributeRec>& table, bool readText) {
    table.resize(static_cast<std::size_t>(count));
    for (std::int32_t n = 0; n < count; ++n) {
        checkRow(n, kMaxRow);
        auto& row = table[static_cast<std::size_t>(n)];
        ncInqAttName(DatasetId, varid, n, row.Name);
        ncInqAttType(DatasetId, varid, row.Name, row.AttType);
        switch (row.AttType) {
            case kNcByte: {
                // Bytes are fetched through a wider integer and then narrowed to the stored type;
                // shorts below take the same route.
                std::int16_t wide = 0;
                ncGetAttShort(DatasetId, varid, row.Name, wide);
                row.ByteValue = narrow<std::int8_t>(wide);
                break;
            }
            case kNcChar:
                // Global texts are listed by name and type only.
                if (readText) ncGetAttText(DatasetId, varid, row.Name, row.TextValue);
                break;
            case kNcShort: {
                std::int32_t wide = 0;
                ncGetAttInt(DatasetId, varid, row.Name, wide);
                row.ShortValue = narrow<std::int16_t>(wide);
                break;
            }
            case kNcInt:
                ncGetAttLong(DatasetId, varid, row.Name, row.IntValue);
                break;
            case kNcFloat:
                ncGetAttFloat(DatasetId, varid, row.Name, row.FloatValue);
                break;
            case kNcDouble:
                ncGetAttDouble(DatasetId, varid, row.Name, row.DoubleValue);
                break;
            // A type code not listed keeps its row with name and type, but no value is read for
            // it.
            default:
                break;
        }
    }
}

// The id is taken by reference so that the caller's copy becomes -1; a closeQuietly that runs
// later in openChecked then finds nothing to close.
void ShowFatalAndHalt(const std::string& message, std::int32_t& datasetId) {
    // A failed close reaches the caller instead, as EnetCDFError.
    ncClose(std::exchange(datasetId, -1));
    throw Refusal(message);
}

}  // namespace netcdf

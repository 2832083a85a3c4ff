/*
 * Checks that a catalogued netCDF file has the grid's layout and copies its header values into the
 * caller's record. browseGrid opens the file, has InspectGrid check and read it, releases it and
 * then reports the version line. A rejection and a Refusal exception both end as a host message
 * and Refused. The layout test precedes every write, so a file that fails it leaves the record as
 * it was.
 */
#include "grid/Inspect.hpp"

#include "netcdf/RunTime.hpp"

namespace grid {

using namespace netcdf;

std::optional<std::string> layoutMismatch(const tCDF& file, std::string_view prefix) {
    // The count comes first, since the next line reads the second dimension's name.
    if (file.DimCount != 2) return std::string(prefix) + "Dimensions = " + std::to_string(file.DimCount);
    if (toString(file.Dimensions[1].Name) != kXYSizeName) return std::string(prefix) + "Second dimension<>xysize";
    return std::nullopt;
}

bool InspectGrid(Host& host, const tCDF& grid, GridRecord& record) {
    if (const auto why = layoutMismatch(grid, kNotGridFile)) {
        host.message(*why);
        return false;
    }
    const int id = grid.DatasetId;
    if (grid.runsAlongFirstDimension(kXRange)) {
        ncGetVar1Short(id, kXRange, 0, record.XRange[0]);
        ncGetVar1Short(id, kXRange, 1, record.XRange[1]);
    }
    if (grid.runsAlongFirstDimension(kYRange)) {
        ncGetVar1Short(id, kYRange, 0, record.YRange[0]);
        ncGetVar1Short(id, kYRange, 1, record.YRange[1]);
    }
    ncGetVar1Double(id, kSpacing, 0, record.GridSpacing);
    // Both limits pass through ZBuffer, which ends up holding the maximum.
    if (grid.runsAlongFirstDimension(kZRange)) {
        ncGetVar1Short(id, kZRange, 0, record.ZBuffer);
        record.ZMin = record.ZBuffer;
        ncGetVar1Short(id, kZRange, 1, record.ZBuffer);
        record.ZMax = record.ZBuffer;
    } else {
        record.ZMin = 0;
        record.ZMax = 0;
    }
    ncGetAttText(id, kNcGlobal, ncName(kSourceName), record.GridVersion);
    return true;
}

Outcome browseGrid(Host& host, GridRecord& record, const std::string& path) {
    try {
        tCDF grid(path, false);
        const bool accepted = InspectGrid(host, grid, record);
        grid.release();
        if (!accepted) return Outcome::Refused;
        host.appendLine(path + " is version : " + toString(record.GridVersion));
        return Outcome::Done;
    } catch (const Refusal& refusal) {
        host.message(refusal.what());
        return Outcome::Refused;
    }
}

}  // namespace grid

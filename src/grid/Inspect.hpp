#pragma once
// The check of the user's grid and the grid record it fills.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grid/Host.hpp"
#include "grid/Layout.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"

namespace grid {

// The open grid's header values; lives as long as the main window. Each
// inspection overwrites the fields it reaches and nothing else resets them.
struct GridRecord {
    std::int16_t XRange[2] = {0, 0};
    std::int16_t YRange[2] = {0, 0};
    std::int16_t ZBuffer = 0;
    double GridSpacing = 0;
    std::int16_t ZMin = kZMinStart;
    std::int16_t ZMax = kZMaxStart;
    netcdf::NcName GridVersion{};
};

// The readers' prefixes of a file that is not of the layout.
inline constexpr std::string_view kNotGridFile = "Not TALVO Grid file : ";
inline constexpr std::string_view kIncompatibleFile = "Incompatible Grid file : ";

// Why a catalogued file is not of the layout (two dimensions, the second
// named "xysize"), after the reader's prefix; nothing when it is.
std::optional<std::string> layoutMismatch(const netcdf::tCDF& file, std::string_view prefix);

// Accepts a catalogued grid of the layout and reads its header into record;
// a rejection shows its reason through host.message and returns false.
bool InspectGrid(Host& host, const netcdf::tCDF& grid, GridRecord& record);

// The Browse command once a path is chosen: catalogue, inspect, report the
// version line. Done when accepted, Refused when rejected (Upgrade is then disabled).
Outcome browseGrid(Host& host, GridRecord& record, const std::string& path);

// The whole Browse command, with the host's open-file dialog; the chosen
// path goes to setPath before anything is opened, so it stays on errors.
template <class SetPath>
Outcome btnBrowseGRIDClick(Host& host, GridRecord& record, SetPath&& setPath) {
    const auto path = host.openFile();
    if (!path) return Outcome::Cancelled;
    setPath(*path);
    return browseGrid(host, record, *path);
}

}  // namespace grid

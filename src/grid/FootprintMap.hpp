#pragma once
// A picture of the user's grid with the windows of updates outlined on it:
// where each update lands, before it is applied.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grid/Host.hpp"

namespace grid {

inline constexpr int kDefaultMapWidth = 1440;
inline constexpr int kMinMapWidth = 2;
inline constexpr int kMaxMapWidth = 8192;  // 100 MB of pixels at most

// No colour of the two ramps comes near it.
inline constexpr std::array<std::uint8_t, 3> kOutlineColour = {255, 0, 255};

// The map's furniture, alike in the PNG and in the desktop program's map: a
// graticule line every kGraticuleStep degrees, labelled, and a legend of the
// relief's bands from kLegendLowest to kLegendHighest metres.
inline constexpr int kGraticuleStep = 30;
inline constexpr std::array<std::uint8_t, 3> kGraticuleColour = {96, 96, 96};
inline constexpr int kLegendLowest = -8000;
inline constexpr int kLegendHighest = 6000;
inline constexpr int kLegendBand = 500;
inline constexpr std::array<int, 4> kLegendLabels = {-8000, -4000, 0, 6000};
// Below this width the furniture would hide the relief: only the outlines are drawn.
inline constexpr int kMinDecoratedWidth = 360;

// "30N", "0", "150W": a graticule line's label.
std::string graticuleLabel(int degrees, bool latitude);

// An update's window on the map, in degrees, with its number when its extension holds one.
struct MapWindow {
    double west = 0, east = 0, south = 0, north = 0;
    std::optional<std::int16_t> number;
};

// The relief of a grid, width pixels wide and width / 2 high, rows from the
// north, three bytes (red, green, blue) a pixel, and the windows to outline.
struct FootprintRaster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<MapWindow> windows;
};

// The pixel column that holds longitude lon, and the pixel row that holds
// latitude lat, on a map width pixels wide and width / 2 high: the outline of
// a window runs along the pixels of its edges.
int mapColumn(double lon, int width);
int mapRow(double lat, int height);

// Colour of a node value: a blue ramp for depths, green through brown to white for heights.
std::array<std::uint8_t, 3> reliefColour(std::int16_t value);

// What drawFootprintMap reads, with its refusals and errors, without drawing
// on it or writing anything: for a map that is drawn elsewhere.
Outcome readFootprintMap(Host& host, const std::string& gridPath, std::span<const std::string> updates, int width,
                         FootprintRaster& raster);

// Draws the grid at gridPath width pixels wide and width / 2 high, each pixel
// the value of the node nearest its centre, the graticule and the legend, and
// outlines each update's window with its number beside it; writes the
// picture as a PNG to pngPath. Only the grid rows under pixel rows are read, each with one positional read of z's
// bytes where the checked header and the library agree on where they lie.
// Refused with a box: a grid not of the layout or not of the whole globe, an
// update not of the layout or without edges along side, a pngPath that names
// the grid or an update, and one that exists but is not a regular file that
// holds a PNG (nothing else is ever replaced). The picture goes in place by
// the atomic writer. Raises for damaged files and a failed write (only the
// temporary file is removed).
Outcome drawFootprintMap(Host& host, const std::string& gridPath, std::span<const std::string> updates,
                         const std::string& pngPath, int width);

}  // namespace grid

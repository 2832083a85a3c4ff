#include "grid/FootprintMap.hpp"

#include "grid/Cancel.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "grid/AtomicFile.hpp"
#include "grid/Inspect.hpp"
#include "grid/Layout.hpp"
#include "grid/WindowCopy.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {

using Rgb = std::array<std::uint8_t, 3>;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the north, 3 bytes a pixel

    void set(int x, int y, const Rgb& colour) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], colour.data(), 3);
    }
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    Rgb out{};
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(std::lround(a[i] + (b[i] - a[i]) * t));
    return out;
}

// Glyphs 5 pixels wide and 7 high, one row a byte, the leftmost pixel in bit 4:
// the digits, and what the labels of the graticule and the legend need.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
};
constexpr std::uint8_t kMinus[7] = {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00};
constexpr std::uint8_t kLetterN[7] = {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11};
constexpr std::uint8_t kLetterS[7] = {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e};
constexpr std::uint8_t kLetterE[7] = {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f};
constexpr std::uint8_t kLetterW[7] = {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a};
constexpr std::uint8_t kLetterM[7] = {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11};
constexpr std::uint8_t kSpace[7] = {};

const std::uint8_t* glyph(char c) {
    if (c >= '0' && c <= '9') return kDigits[c - '0'];
    switch (c) {
    case '-': return kMinus;
    case 'N': return kLetterN;
    case 'S': return kLetterS;
    case 'E': return kLetterE;
    case 'W': return kLetterW;
    case 'm': return kLetterM;
    default: return kSpace;
    }
}

constexpr Rgb kLabelColour = {235, 235, 235};

int labelWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale + scale; }

// The label on a dark plate, so that it reads over any relief.
void drawLabel(Image& image, int x, int y, const std::string& text, int scale, const Rgb& colour) {
    const int glyphWidth = 6 * scale, height = 9 * scale;
    const int width = labelWidth(text, scale);
    for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx) image.set(x + dx, y + dy, Rgb{0, 0, 0});
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::uint8_t* rows = glyph(text[k]);
        const int left = x + scale + static_cast<int>(k) * glyphWidth;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (rows[row] & (0x10 >> col))
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            image.set(left + col * scale + sx, y + scale + row * scale + sy, colour);
    }
}

int labelScale(int width) { return width >= 2880 ? 2 : 1; }

void outline(Image& image, const MapWindow& w) {
    const int x0 = mapColumn(w.west, image.width), x1 = mapColumn(w.east, image.width);
    const int y0 = mapRow(w.north, image.height), y1 = mapRow(w.south, image.height);
    // Two pixels wide: the edges' own pixels and those just outside.
    for (int x = x0 - 1; x <= x1 + 1; ++x)
        for (const int y : {y0 - 1, y0, y1, y1 + 1}) image.set(x, y, kOutlineColour);
    for (int y = y0 - 1; y <= y1 + 1; ++y)
        for (const int x : {x0 - 1, x0, x1, x1 + 1}) image.set(x, y, kOutlineColour);
    if (!w.number || *w.number < 0) return;
    char text[8];
    std::snprintf(text, sizeof text, "%03d", static_cast<int>(*w.number));
    const int scale = labelScale(image.width);
    const int labelHeight = 9 * scale;
    // Above the window, or below it where the top of the map leaves no room.
    const int y = y0 - 2 - labelHeight >= 0 ? y0 - 2 - labelHeight : y1 + 3;
    drawLabel(image, std::max(0, x0 - 1), y, text, scale, kOutlineColour);
}

// The graticule and its labels: longitudes along the top, latitudes down the left.
void drawGraticule(Image& image) {
    const int scale = labelScale(image.width);
    for (int lon = -180 + kGraticuleStep; lon < 180; lon += kGraticuleStep) {
        const int x = mapColumn(lon, image.width);
        for (int y = 0; y < image.height; ++y)
            for (int k = 0; k < scale; ++k) image.set(x + k, y, kGraticuleColour);
    }
    for (int lat = -90 + kGraticuleStep; lat < 90; lat += kGraticuleStep) {
        const int y = mapRow(lat, image.height);
        for (int x = 0; x < image.width; ++x)
            for (int k = 0; k < scale; ++k) image.set(x, y + k, kGraticuleColour);
    }
    for (int lon = -180 + kGraticuleStep; lon < 180; lon += kGraticuleStep)
        drawLabel(image, mapColumn(lon, image.width) + 2 * scale, 2 * scale, graticuleLabel(lon, false), scale,
                  kLabelColour);
    for (int lat = -90 + kGraticuleStep; lat < 90; lat += kGraticuleStep)
        drawLabel(image, 2 * scale, mapRow(lat, image.height) + 2 * scale, graticuleLabel(lat, true), scale,
                  kLabelColour);
}

// The legend in the bottom right corner: one box per band, the labels below.
void drawLegend(Image& image) {
    const int scale = labelScale(image.width);
    // Wide enough bands that neighbouring labels never overlap.
    const int band = std::max(5, image.width / 144);
    const int bands = (kLegendHighest - kLegendLowest) / kLegendBand;
    const int barWidth = bands * band, barHeight = 8 * scale, textHeight = 9 * scale;
    const auto text = [](int value) { return std::to_string(value) + (value == kLegendHighest ? " m" : ""); };
    const int leftRoom = labelWidth(text(kLegendLabels.front()), scale) / 2;
    const int rightRoom = labelWidth(text(kLegendLabels.back()), scale) / 2;
    const int pad = 3 * scale;
    const int plateWidth = leftRoom + barWidth + rightRoom + 2 * pad;
    const int plateHeight = pad + barHeight + scale + textHeight + pad;
    const int plateX = image.width - 4 * scale - plateWidth, plateY = image.height - 4 * scale - plateHeight;
    for (int y = 0; y < plateHeight; ++y)
        for (int x = 0; x < plateWidth; ++x) image.set(plateX + x, plateY + y, Rgb{0, 0, 0});
    const int barX = plateX + pad + leftRoom, barY = plateY + pad;
    for (int b = 0; b < bands; ++b) {
        // The band's middle value: reliefColour gives every value of a band one colour.
        const Rgb colour = reliefColour(static_cast<std::int16_t>(kLegendLowest + b * kLegendBand + kLegendBand / 2));
        for (int y = 0; y < barHeight; ++y)
            for (int x = 0; x < band; ++x) image.set(barX + b * band + x, barY + y, colour);
    }
    for (const int value : kLegendLabels) {
        const int at = barX + (value - kLegendLowest) / kLegendBand * band;
        const std::string label = text(value);
        drawLabel(image, at - labelWidth(label, scale) / 2, barY + barHeight + scale, label, scale, kLabelColour);
    }
}

[[noreturn]] void cannotWrite(const std::string& path, const std::string& why) {
    throw std::runtime_error("Cannot write " + path + " : " + why);
}

struct PngErrors {
    char text[256];
};

extern "C" void pngFailed(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->text, sizeof errors->text, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void pngWarned(png_structp, png_const_charp) {}

// Where libpng's bytes go: the atomic writer's file, at the next offset.
struct PngSink {
    int fd;
    std::uint64_t offset = 0;
    char text[256] = {};  // the failed write's error; libpng copies it into PngErrors

    // No exception may cross libpng's frames: the caller reports a false by its long jump.
    bool write(const char* data, std::size_t count) noexcept {
        try {
            platform::writeAt(fd, offset, data, count);
            offset += count;
            return true;
        } catch (const std::system_error& e) {
            std::snprintf(text, sizeof text, "%s", e.code().message().c_str());
        } catch (const std::exception&) {
            std::snprintf(text, sizeof text, "out of memory");
        }
        return false;
    }
};

extern "C" void pngWrite(png_structp png, png_bytep data, std::size_t count) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (!sink->write(reinterpret_cast<const char*>(data), count)) png_error(png, sink->text);
}

extern "C" void pngFlush(png_structp) {}

// libpng reports failures by a long jump: nothing here needs a destructor,
// so the jump skips none.
bool writePngFile(PngSink& sink, int width, int height, const std::uint8_t* rgb, PngErrors& errors) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, pngFailed, pngWarned);
    if (png == nullptr) {
        std::snprintf(errors.text, sizeof errors.text, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (info == nullptr) std::snprintf(errors.text, sizeof errors.text, "out of memory");
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The relief comes in bands: the two cheapest filters find nearly all there is to find.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Through the atomic writer: a failure removes only its own temporary file,
// and an earlier picture stays whole until the new one replaces it.
std::optional<std::string> pngTargetRefusal(const std::string& path, std::optional<platform::FileIdentity>& seen);

// Only the picture looked at before the drawing is replaced: a file put there
// since, or that picture changed into something else, stays as it is.
void writePng(const std::string& path, const Image& image, const std::optional<platform::FileIdentity>& checked) {
    AtomicFile file(path, "map");
    PngErrors errors{};
    PngSink sink{file.fd()};
    if (!writePngFile(sink, image.width, image.height, image.rgb.data(), errors)) cannotWrite(path, errors.text);
    std::optional<platform::FileIdentity> now;
    if (const auto why = pngTargetRefusal(path, now)) throw std::runtime_error(*why);
    if (now != checked)
        throw std::runtime_error("Cannot write " + path + " : it changed after it was checked, and map replaces only "
                                 "the picture it looked at");
    // Where nothing was, nothing that came since is replaced either.
    file.commit(checked ? AtomicFile::Mode::Replace : AtomicFile::Mode::NoReplace);
}


constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Why the picture may not go to path: map replaces only a regular file that
// is a PNG already, so that a slip of the name never costs a backup, a grid or
// a device. Looked at without following a link and without opening anything
// but a regular file, so a FIFO never blocks. Nothing when path is free.
// seen: the picture's identity, or nothing when path names nothing.
std::optional<std::string> pngTargetRefusal(const std::string& path, std::optional<platform::FileIdentity>& seen) {
    seen.reset();
    const std::string refused = "Cannot write " + path + " : ";
    const std::string notRegular = refused + "it is not a regular file, and map replaces only a picture of its own";
    const std::string notPng = refused + "it is not a PNG picture, and map replaces only a picture of its own";
    std::error_code error;
    const auto status = std::filesystem::symlink_status(platform::fsPath(path), error);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (error) return refused + error.message();
    if (status.type() != std::filesystem::file_type::regular) return notRegular;
    unsigned char head[sizeof kPngSignature] = {};
    try {
        const platform::UserFile file = platform::openUserFile(path);
        if (!platform::readAt(file.fd.get(), 0, reinterpret_cast<char*>(head), sizeof head)) return notPng;
        seen = platform::fileIdentity(file.fd.get());
    } catch (const platform::NotRegularFile&) {
        return notRegular;  // put there since the look
    } catch (const std::system_error& e) {
        return refused + e.code().message();
    }
    if (std::memcmp(head, kPngSignature, sizeof head) != 0) return notPng;
    return std::nullopt;
}

// True when path names the same file as one of the others (an existing file only).
bool sameFileAsAny(const std::string& path, std::span<const std::string> others) {
    const auto identity = [](const std::string& name) -> std::optional<platform::FileIdentity> {
        try {
            const platform::UserFile file = platform::openUserFile(name);
            return platform::fileIdentity(file.fd.get());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto target = identity(path);
    if (!target) return false;
    for (const auto& other : others) {
        const auto named = identity(other);
        if (named && named->device == target->device && named->inode == target->inode) return true;
    }
    return false;
}

// The grid's rows, each from one read: straight from z's bytes when the
// header check and the library agree on where they lie, otherwise through the library.
class RowReader {
public:
    RowReader(const tCDF& grid, int fd, std::int64_t columns, std::vector<std::size_t> wanted)
        : m_grid(grid), m_fd(fd), m_columns(columns), m_wanted(std::move(wanted)) {
        m_zOffset = directZOffset(grid, grid.header(), fd);
        m_bytes.resize(static_cast<std::size_t>(columns) * 2);
        m_values.resize(static_cast<std::size_t>(columns));
    }

    const std::vector<std::int16_t>& row(std::int64_t r) {
        if (r == m_loaded) return m_values;
        const auto start = static_cast<std::uint64_t>(r * m_columns);
        if (m_zOffset) {
            try {
                if (!platform::readAt(m_fd, *m_zOffset + start * 2, m_bytes.data(), m_bytes.size()))
                    throw std::runtime_error("Cannot read " + m_grid.path() + " : the file ends early");
            } catch (const std::system_error& e) {
                throw std::runtime_error("Cannot read " + m_grid.path() + " : " + e.code().message());
            }
            // Only the columns under pixels are ever looked at.
            for (const std::size_t i : m_wanted)
                m_values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
                    static_cast<unsigned char>(m_bytes[2 * i]) << 8 | static_cast<unsigned char>(m_bytes[2 * i + 1])));
        } else {
            ncGetVaraShort(m_grid.DatasetId, kZ, static_cast<std::size_t>(start), m_values);
        }
        m_loaded = r;
        return m_values;
    }

private:
    const tCDF& m_grid;
    int m_fd;
    std::int64_t m_columns;
    std::vector<std::size_t> m_wanted;
    std::optional<std::uint64_t> m_zOffset;
    std::vector<char> m_bytes;
    std::vector<std::int16_t> m_values;
    std::int64_t m_loaded = -1;
};

// The window of an update, as the upgrade reads its edges; nothing (with a box) when refused.
std::optional<MapWindow> readWindow(Host& host, const std::string& path) {
    tCDF update(path, false);
    if (const auto why = layoutMismatch(update, kIncompatibleFile)) {
        host.message(path + ": " + *why);
        return std::nullopt;
    }
    if (!update.runsAlongFirstDimension(kXRange) || !update.runsAlongFirstDimension(kYRange)) {
        host.message(path + ": its edges do not run along the first dimension");
        return std::nullopt;
    }
    std::int16_t west = 0, east = 0, south = 0, north = 0;
    ncGetVar1Short(update.DatasetId, kXRange, 0, west);
    ncGetVar1Short(update.DatasetId, kXRange, 1, east);
    ncGetVar1Short(update.DatasetId, kYRange, 0, south);
    ncGetVar1Short(update.DatasetId, kYRange, 1, north);
    update.release();
    return MapWindow{double(std::min(west, east)), double(std::max(west, east)), double(std::min(south, north)),
                  double(std::max(south, north)), updateNumberFromPath(path)};
}

}  // namespace

int mapColumn(double lon, int width) {
    return std::clamp(static_cast<int>(std::floor((lon + 180.0) * width / 360.0)), 0, width - 1);
}

int mapRow(double lat, int height) {
    return std::clamp(static_cast<int>(std::floor((90.0 - lat) * height / 180.0)), 0, height - 1);
}

Rgb reliefColour(std::int16_t value) {
    // Bands of 500 m: they read as contours, and keep the picture small.
    if (value < 0) {
        const double t = std::min(1.0, std::ceil(-value / 500.0) * 500.0 / 8000.0);
        return mix(Rgb{170, 215, 255}, Rgb{8, 24, 88}, std::sqrt(t));
    }
    const double t = std::min(1.0, std::floor(value / 500.0) * 500.0 / 6000.0);
    if (t < 0.3) return mix(Rgb{60, 140, 60}, Rgb{200, 190, 100}, t / 0.3);
    if (t < 0.7) return mix(Rgb{200, 190, 100}, Rgb{140, 90, 50}, (t - 0.3) / 0.4);
    return mix(Rgb{140, 90, 50}, Rgb{255, 255, 255}, (t - 0.7) / 0.3);
}

std::string graticuleLabel(int degrees, bool latitude) {
    if (degrees == 0 || degrees == 180 || degrees == -180) return std::to_string(degrees < 0 ? -degrees : degrees);
    const char hemisphere = latitude ? (degrees > 0 ? 'N' : 'S') : (degrees > 0 ? 'E' : 'W');
    return std::to_string(degrees < 0 ? -degrees : degrees) + hemisphere;
}

Outcome readFootprintMap(Host& host, const std::string& gridPath, std::span<const std::string> updates, int width,
                         FootprintRaster& raster) {
    if (width < kMinMapWidth || width > kMaxMapWidth) throw RangeError();
    const BusyScope busy(host);
    try {
        // Every window first: a refused update leaves no picture behind.
        std::vector<MapWindow> windows;
        for (const auto& update : updates) {
            const auto window = readWindow(host, update);
            if (!window) return Outcome::Refused;
            windows.push_back(*window);
        }

        const platform::UserFile gridFile = openNamedFile(gridPath);
        tCDF grid(gridPath, false);
        if (const auto why = layoutMismatch(grid, kNotGridFile)) {
            host.message(*why);
            return Outcome::Refused;
        }
        double spacing = 0;
        ncGetVar1Double(grid.DatasetId, kSpacing, 0, spacing);
        const std::optional<std::size_t> zLength =
            grid.VarCount > kZ && grid.Variables[kZ].FirstDimId == 1 ? std::optional(grid.Dimensions[1].Length)
                                                                     : std::nullopt;
        const auto n = gridNodesPerDegree(zLength, spacing);
        const std::int64_t columns = n ? 360 * std::int64_t{*n} + 1 : 0, rows = n ? 180 * std::int64_t{*n} + 1 : 0;
        if (!n || !zLength || static_cast<std::int64_t>(*zLength) != columns * rows) {
            host.message(gridPath + " is not a grid of the whole globe");
            return Outcome::Refused;
        }

        FootprintRaster image;
        image.width = width;
        image.height = width / 2;
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        // The node nearest each pixel's centre.
        std::vector<std::size_t> columnOf(static_cast<std::size_t>(image.width));
        for (int x = 0; x < image.width; ++x)
            columnOf[static_cast<std::size_t>(x)] = static_cast<std::size_t>(std::min<std::int64_t>(
                columns - 1, std::llround((x + 0.5) * static_cast<double>(columns - 1) / image.width)));
        RowReader reader(grid, gridFile.fd.get(), columns, columnOf);
        std::vector<Rgb> palette(65536);
        for (int v = -32768; v <= 32767; ++v) palette[static_cast<std::size_t>(v + 32768)] = reliefColour(static_cast<std::int16_t>(v));
        for (int y = 0; y < image.height; ++y) {
            if (host.cancelRequested()) throw Cancelled("Map cancelled");
            host.progress(y, image.height);
            const std::int64_t r =
                std::min<std::int64_t>(rows - 1, std::llround((y + 0.5) * static_cast<double>(rows - 1) / image.height));
            const auto& values = reader.row(r);
            std::uint8_t* out = &image.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 3];
            for (const std::size_t c : columnOf) {
                std::memcpy(out, palette[static_cast<std::size_t>(values[c] + 32768)].data(), 3);
                out += 3;
            }
        }
        grid.release();
        image.windows = std::move(windows);
        raster = std::move(image);
    } catch (const Refusal& refusal) {
        host.message(refusal.what());
        return Outcome::Refused;
    }
    return Outcome::Done;
}

Outcome drawFootprintMap(Host& host, const std::string& gridPath, std::span<const std::string> updates,
                         const std::string& pngPath, int width) {
    if (width < kMinMapWidth || width > kMaxMapWidth) throw RangeError();
    std::vector<std::string> inputs(updates.begin(), updates.end());
    inputs.push_back(gridPath);
    if (sameFileAsAny(pngPath, inputs)) {
        host.message(pngPath + " is one of the files to read: the picture would replace it");
        return Outcome::Refused;
    }
    std::optional<platform::FileIdentity> target;
    if (const auto why = pngTargetRefusal(pngPath, target)) {
        host.message(*why);
        return Outcome::Refused;
    }
    const BusyScope busy(host);
    FootprintRaster raster;
    const Outcome read = readFootprintMap(host, gridPath, updates, width, raster);
    if (read != Outcome::Done) return read;
    Image image{raster.width, raster.height, std::move(raster.rgb)};
    if (image.width >= kMinDecoratedWidth) {
        drawGraticule(image);
        drawLegend(image);
    }
    for (const auto& window : raster.windows) outline(image, window);
    writePng(pngPath, image, target);
    host.appendLine(pngPath + " has been drawn, " + std::to_string(width) + " x " + std::to_string(width / 2) +
                    " pixels");
    return Outcome::Done;
}

}  // namespace grid

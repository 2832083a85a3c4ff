#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grid/FootprintMap.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::RecordingHost;
using fixtures::TempDir;
using Rgb = std::array<std::uint8_t, 3>;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(int x, int y) const {
        const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Read back through libpng's own reader, not ours.
Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

TEST(FootprintMap, drawsTheGridAndOutlinesEachWindow) {
    TempDir dir;
    const std::string gridPath = dir.file("grid.nc"), png = dir.file("map.png");
    const auto g = fixtures::globalGrid(1);
    fixtures::writeGridFile(gridPath, g);
    fixtures::GridFixture u;  // 10 to 12 E, 40 to 57 N
    u.n = 1;
    u.north = 57;
    const std::string update = dir.file("w.004");
    fixtures::writeGridFile(update, u);

    RecordingHost host;
    const std::vector<std::string> updates = {update};
    ASSERT_EQ(grid::drawFootprintMap(host, gridPath, updates, png, 720), grid::Outcome::Done);
    EXPECT_THAT(host.lines, testing::ElementsAre(png + " has been drawn, 720 x 360 pixels"));

    const Picture picture = readPng(png);
    ASSERT_EQ(picture.width, 720);
    ASSERT_EQ(picture.height, 360);
    const Rgb outline = grid::kOutlineColour;
    const int west = grid::mapColumn(10, 720), east = grid::mapColumn(12, 720);
    const int north = grid::mapRow(57, 360), south = grid::mapRow(40, 360);
    for (int x = west; x <= east; ++x) {
        EXPECT_EQ(picture.at(x, north), outline) << x;
        EXPECT_EQ(picture.at(x, south), outline) << x;
    }
    for (int y = north; y <= south; ++y) {
        EXPECT_EQ(picture.at(west, y), outline) << y;
        EXPECT_EQ(picture.at(east, y), outline) << y;
    }
    // Inside the window the grid shows through; away from it and from the
    // graticule, its labels and the legend, each pixel is its nearest node.
    EXPECT_NE(picture.at(west + 3, (north + south) / 2), outline);
    for (const auto& [x, y] : {std::pair{100, 100}, std::pair{610, 290}, std::pair{0, 0}, std::pair{719, 359}}) {
        const int row = std::min(180, static_cast<int>(std::lround((y + 0.5) * 180 / 360)));
        const int col = std::min(360, static_cast<int>(std::lround((x + 0.5) * 360 / 720)));
        EXPECT_EQ(picture.at(x, y), grid::reliefColour(static_cast<std::int16_t>(g.nodeValue(row, col))))
            << x << "," << y;
    }

    // The graticule every 30 degrees, under the outlines.
    const Rgb line = grid::kGraticuleColour;
    for (const int lon : {-150, -30, 0, 90, 150}) EXPECT_EQ(picture.at(grid::mapColumn(lon, 720), 150), line) << lon;
    for (const int lat : {-60, 0, 30}) EXPECT_EQ(picture.at(400, grid::mapRow(lat, 360)), line) << lat;
    EXPECT_NE(picture.at(grid::mapColumn(15, 720), 150), line);
    // The legend in the bottom right corner: its dark plate (no relief colour
    // is black), holding every band's colour.
    EXPECT_EQ(picture.at(714, 354), (Rgb{0, 0, 0}));
    EXPECT_NE(picture.at(714, 300), (Rgb{0, 0, 0}));
    for (int value = grid::kLegendLowest + 250; value < grid::kLegendHighest; value += grid::kLegendBand) {
        const Rgb band = grid::reliefColour(static_cast<std::int16_t>(value));
        bool found = false;
        for (int y = 300; y < 360 && !found; ++y)
            for (int x = 480; x < 720 && !found; ++x) found = picture.at(x, y) == band;
        EXPECT_TRUE(found) << value;
    }
}

TEST(FootprintMap, graticuleLabelsNameTheirHemisphere) {
    const struct {
        int degrees;
        bool latitude;
        const char* label;
    } cases[] = {{0, true, "0"}, {30, true, "30N"}, {-60, true, "60S"}, {0, false, "0"},
                 {150, false, "150E"}, {-30, false, "30W"}, {180, false, "180"}};
    for (const auto& c : cases) EXPECT_EQ(grid::graticuleLabel(c.degrees, c.latitude), c.label) << c.degrees;
}

TEST(FootprintMap, refusesWhatItCannotDrawAndNeverReplacesAnInput) {
    TempDir dir;
    const std::string gridPath = dir.file("grid.nc"), png = dir.file("map.png");
    fixtures::writeGridFile(gridPath, fixtures::globalGrid(1));
    fixtures::GridFixture window;  // not the whole globe
    window.n = 1;
    const std::string update = dir.file("w.001");
    fixtures::writeGridFile(update, window);
    const auto before = fixtures::fileBytes(gridPath);

    struct Case {
        std::string grid, png;
        std::string message;
    };
    const Case cases[] = {
        {update, png, update + " is not a grid of the whole globe"},
        {gridPath, gridPath, gridPath + " is one of the files to read: the picture would replace it"},
        {gridPath, update, update + " is one of the files to read: the picture would replace it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RecordingHost host;
        const std::vector<std::string> updates = {update};
        EXPECT_EQ(grid::drawFootprintMap(host, c.grid, updates, c.png, 360), grid::Outcome::Refused);
        EXPECT_THAT(host.messages, testing::ElementsAre(c.message));
    }
    EXPECT_EQ(fixtures::fileBytes(gridPath), before);
    EXPECT_FALSE(std::filesystem::exists(png));
}

std::set<std::string> namesIn(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

// A slip of -o costs nothing: whatever the name holds stays as it was unless
// it is a picture that map drew, and nothing is opened that could block.
TEST(FootprintMap, replacesNothingButAPicture) {
    TempDir dir;
    const std::string gridPath = dir.file("grid.nc"), png = dir.file("map.png");
    fixtures::writeGridFile(gridPath, fixtures::globalGrid(1));
    const std::string backup = dir.file("grid.nc.undo.001"), sum = dir.file("grid.nc.001.sha256");
    fixtures::GridFixture window;
    window.n = 1;
    fixtures::writeGridFile(backup, window);
    fixtures::writeBytes(sum, {'0', ' ', ' ', 'x', '\n'});
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string notPng = "it is not a PNG picture, and map replaces only a picture of its own";
    const std::string notRegular = "it is not a regular file, and map replaces only a picture of its own";
    struct Case {
        std::string target;
        std::string why;
    };
    std::vector<Case> cases = {{backup, notPng}, {sum, notPng}, {folder, notRegular}};
#ifndef _WIN32
    RecordingHost first;
    ASSERT_EQ(grid::drawFootprintMap(first, gridPath, {}, png, 360), grid::Outcome::Done);
    const std::string link = dir.file("link.png");
    std::filesystem::create_symlink(png, link);
    const std::string fifo = fixtures::makePipe(dir, "fifo.png");
    // A reader, so that an open for writing could not block the test if the check failed.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    cases.push_back({link, notRegular});
    cases.push_back({fifo, notRegular});
    cases.push_back({"/dev/null", notRegular});
#endif
    std::map<std::string, std::vector<char>> before;
    for (const auto& c : cases)
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(c.target))) before[c.target] = fixtures::fileBytes(c.target);
    if (std::filesystem::exists(png)) before[png] = fixtures::fileBytes(png);
    const auto names = namesIn(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        RecordingHost host;
        EXPECT_EQ(grid::drawFootprintMap(host, gridPath, {}, c.target, 360), grid::Outcome::Refused);
        EXPECT_THAT(host.messages, testing::ElementsAre("Cannot write " + c.target + " : " + c.why));
        EXPECT_TRUE(host.lines.empty());
    }
    for (const auto& [path, bytes] : before) EXPECT_EQ(fixtures::fileBytes(path), bytes) << path;
    EXPECT_EQ(namesIn(dir), names);
#ifndef _WIN32
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    // A picture of its own is replaced, keeping its permissions.
    ASSERT_EQ(::chmod(png.c_str(), 0640), 0);
    RecordingHost again;
    ASSERT_EQ(grid::drawFootprintMap(again, gridPath, {}, png, 720), grid::Outcome::Done);
    EXPECT_EQ(readPng(png).width, 720);
    struct stat status {};
    ASSERT_EQ(::stat(png.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir), names);
#endif
}

// A file put where the picture goes while it is drawn (after the look at
// the target) is never replaced: not where nothing was, not in place of the
// picture looked at.
TEST(FootprintMap, replacesOnlyThePictureItLookedAt) {
    TempDir dir;
    const std::string gridPath = dir.file("grid.nc"), png = dir.file("map.png"), other = dir.file("other.png");
    fixtures::writeGridFile(gridPath, fixtures::globalGrid(1));
    RecordingHost first;
    ASSERT_EQ(grid::drawFootprintMap(first, gridPath, {}, other, 360), grid::Outcome::Done);
    // Put there while the picture is drawn: a picture too, but another file.
    const std::string third = dir.file("third.png");
    ASSERT_EQ(grid::drawFootprintMap(first, gridPath, {}, third, 720), grid::Outcome::Done);
    const std::vector<char> precious = fixtures::fileBytes(third);
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "a picture was there" : "nothing was there");
        std::filesystem::remove(png);
        if (existed) std::filesystem::copy_file(other, png);
        RecordingHost host;
        // Busy once the target was looked at: the drawing begins.
        host.onBusy = [&](bool busy) {
            if (!busy || host.busyCalls != 1) return;
            std::filesystem::remove(png);
            fixtures::writeBytes(png, precious);
        };
        EXPECT_THROW(grid::drawFootprintMap(host, gridPath, {}, png, 360), std::runtime_error);
        EXPECT_EQ(fixtures::fileBytes(png), precious);
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"grid.nc", "map.png", "other.png", "third.png"}));
    }
}

#ifndef _WIN32
// A write that fails part way (here at the file-size limit) removes only the
// temporary file: the earlier picture stays whole under its name.
TEST(FootprintMap, aFailedWriteLeavesTheEarlierPicture) {
    TempDir dir;
    const std::string gridPath = dir.file("grid.nc"), png = dir.file("map.png");
    fixtures::writeGridFile(gridPath, fixtures::globalGrid(1));
    RecordingHost host;
    ASSERT_EQ(grid::drawFootprintMap(host, gridPath, {}, png, 360), grid::Outcome::Done);
    const auto before = fixtures::fileBytes(png);
    const auto names = namesIn(dir);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            RecordingHost inChild;
            grid::drawFootprintMap(inChild, gridPath, {}, png, 720);
        } catch (const std::exception& e) {
            const std::string expected = "Cannot write " + png + " : File too large";
            ::_exit(e.what() == expected ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fixtures::fileBytes(png), before);
    EXPECT_EQ(namesIn(dir), names);
}
#endif

}  // namespace

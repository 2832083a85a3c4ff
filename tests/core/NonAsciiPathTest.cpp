#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "grid/Convert.hpp"
#include "grid/Inspect.hpp"
#include "grid/Sample.hpp"
#include "grid/Upgrade.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "platform/UserFile.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using grid::Outcome;

// Letters outside every single-byte code page: on Windows these names reach
// the netCDF library's opens only through UTF-8.
const std::u8string kFolder = u8"Grönland-Ωμέγα-東京";

// The whole road of the grid commands through names that are not ASCII: the
// header check, the library's create and opens, the lock, the temporary
// file and its replace, the direct copy.
TEST(NonAsciiPath, everyCommandOpensItsFiles) {
    fixtures::TempDir dir;
    const std::string folder = platform::utf8Path(dir.path() / std::filesystem::path(kFolder));
    const auto paths = grid::writeSample(folder);
    ASSERT_EQ(paths.size(), 3u);
    for (const auto& path : paths) EXPECT_TRUE(std::filesystem::exists(platform::fsPath(path))) << path;

    fixtures::RecordingHost host;
    grid::GridRecord record;
    EXPECT_EQ(grid::browseGrid(host, record, paths[0]), Outcome::Done);
    EXPECT_THAT(host.lines, testing::ElementsAre(paths[0] + " is version : 1.00"));

    ASSERT_EQ(grid::BuildUpdateFile(host, record, paths[1], "1", '.'), Outcome::Done);
    const std::string update = folder + "/src-a.001";
    EXPECT_NO_THROW(netcdf::checkUserFile(update));
    EXPECT_EQ(grid::upgradeGrid(host, record, paths[0], update), Outcome::Done);
    EXPECT_EQ(host.lines.back(), paths[0] + " has been updated to version 1.01");
    EXPECT_TRUE(host.messages.empty());
    // Nothing left beside the files (the update came with its checksum file,
    // the grid with its history): the temporary names were replaced.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(platform::fsPath(folder))) ++files;
    EXPECT_EQ(files, 6);
    EXPECT_TRUE(std::filesystem::exists(platform::fsPath(paths[0] + ".history")));
}

}  // namespace

#ifdef _WIN32
namespace {

// Windows reads "\dir\file" from the current drive's root; the netCDF
// library's own path handling refuses a name of that form unless it is given
// the full name. (Wine reads "/dir/file" as a Unix path, so that form is not
// tried here.)
TEST(WindowsPath, rootRelativeNamesReachTheLibrary) {
    fixtures::TempDir dir;
    const std::string full = platform::utf8Path(dir.path() / "grid.nc");
    fixtures::writeGridFile(full, fixtures::globalGrid(1));
    ASSERT_EQ(full[1], ':');
    // Those names are of the current drive: work on the temporary folder's.
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string path = full.substr(2);
    fixtures::RecordingHost host;
    grid::GridRecord record;
    EXPECT_EQ(grid::browseGrid(host, record, path), Outcome::Done);
    EXPECT_THAT(host.lines, testing::ElementsAre(path + " is version : 1.00"));
    std::filesystem::current_path(saved);
}

}  // namespace
#endif

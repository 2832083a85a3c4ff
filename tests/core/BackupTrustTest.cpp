// What a backup vouches for, and the grids of other writers given back byte
// for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "grid/Backup.hpp"
#include "grid/GridFile.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "grid/Undo.hpp"
#include "grid/UpgradeSeries.hpp"
#include "support/BackupFixtures.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::RecordingHost;
using grid::Outcome;

// Changes a netCDF file in place through the library, so the file stays well formed and what is
// wrong with it afterwards is its content. A failed open or close ends this helper and fails the
// test, but the caller goes on.
void patch(const std::string& path, const std::function<void(int id)>& change) {
    int id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
    change(id);
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

// A classic file takes a new or longer attribute in define mode, hence the redef and enddef around
// the write.
void putDoubles(int id, const char* name, std::vector<double> values) {
    nc_redef(id);
    nc_put_att_double(id, NC_GLOBAL, name, NC_DOUBLE, values.size(), values.data());
    nc_enddef(id);
}

// Gives each test its own folder, grid path, record and host, and wraps upgrade and undo so that a
// test names just the files and the one option it varies.
class BackupTrust : public testing::Test {
protected:
    // Must stay above gridPath, whose initializer uses it: members are built in the order they are
    // declared.
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    grid::GridRecord record;
    RecordingHost host;

    // Path of the backup for an update number, beside the given grid or, when of is empty, beside
    // gridPath.
    std::string backup(int number, const std::string& of = {}) {
        return grid::backupPath(of.empty() ? gridPath : of, static_cast<std::uint16_t>(number));
    }
    Outcome upgrade(const std::string& target, const std::vector<std::string>& updates, bool backups) {
        // A fresh host for each call, here and in undo, so that host.messages and host.lines hold
        // what the latest call said and nothing from earlier ones.
        host = RecordingHost();
        return grid::upgradeSeries(host, record, target, updates, {}, grid::UpgradeOptions{.backup = backups});
    }
    Outcome undo(const std::string& target, const std::vector<std::string>& backups, bool dryRun = false) {
        host = RecordingHost();
        grid::UndoOptions options;
        options.dryRun = dryRun;
        return grid::undoGrid(host, record, target, backups, options);
    }
};

// Every way a backup can stand for something else than the grid's last update:
// refused, by the dry run alike, with the grid byte for byte as it was.
TEST_F(BackupTrust, hostileBackupsAreRefusedWithTheGridUnchanged) {
    const std::string damaged =
        "Backup not applied: it is damaged: its values, range, versions or window do not match the digest it records";
    const std::string u1 = dir.file("a.001");
    fixtures::writeGridFile(u1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));
    const std::string other = dir.file("b.001");  // another 1.01, elsewhere
    // Same version, other window: the version check cannot tell the two updates apart, so a
    // refusal has to rest on the grid's history.
    fixtures::writeGridFile(other, fixtures::patternWindow(-60, -20, -56, -16, "1.01", 2));
    const std::string otherGrid = dir.file("other.nc");

    struct Case {
        const char* name;
        // Makes the state from a fresh grid at 1.00; returns the grid and the backup to undo with.
        std::function<std::pair<std::string, std::string>()> make;
        std::string message;  // part of the refusal's text (the history's times vary); empty: an error (exit 2)
    };
    // The copy keeps the ending 001, so the check of the number in the name passes and a patched
    // copy is refused for its content. It also holds ".undo.", so the loop below clears it away.
    const std::string copy = dir.file("copy.nc.undo.001");
    // Takes the grid to 1.01 with a backup and makes a copy for a case to damage. The old copy is
    // removed first because copy_file fails on a target that exists.
    auto upgraded = [&] {
        EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
        std::filesystem::remove(copy);
        std::filesystem::copy_file(backup(1), copy);
    };
    const Case cases[] = {
        {"another grid of the same shape and version",
         [&] {
             // The other grid gets its version text 1.01 from the fixture and not from an upgrade,
             // so the version fits the backup but no history was ever written beside it.
             upgraded();
             GridFixture g = fixtures::rangedGrid();
             g.source = "1.01";
             fixtures::writeGridFile(otherGrid, g);
             return std::pair{otherGrid, backup(1)};
         },
         "other.nc has no history, other.nc.history (an earlier build upgraded it, or it was copied without it), "
         "so nothing tells which backup takes back its latest upgrade"},
        {"another grid upgraded by another update of the same version",
         [&] {
             // Here the other grid has a history, whose latest entry names b.001, while the backup
             // belongs to a.001.
             upgraded();
             fixtures::writeGridFile(otherGrid, fixtures::rangedGrid());
             EXPECT_EQ(upgrade(otherGrid, {other}, false), Outcome::Done);
             return std::pair{otherGrid, backup(1)};
         },
         "Backup not applied: the grid's latest upgrade (by b.001 on "},
        {"stale: taken back whole, then another update of that version",
         [&] {
             // After the undo and the second update the grid reads 1.01 again, just what the
             // backup asks for. The history still shows that the upgrade by a.001 was taken back.
             upgraded();
             EXPECT_EQ(undo(gridPath, {backup(1)}), Outcome::Done);
             EXPECT_EQ(upgrade(gridPath, {other}, false), Outcome::Done);
             return std::pair{gridPath, backup(1)};
         },
         "Backup not applied: it was used already: the upgrade by a.001 on "},
        {"a value patched",
         [&] {
             upgraded();
             // Puts 30000 in the sixth value of variable 5, which holds the values. Size, window
             // and attributes stay as they were, so the digest is what gives it away.
             patch(copy, [](int id) {
                 const std::size_t at = 5;
                 const short v = 30000;
                 nc_put_var1_short(id, 5, &at, &v);
             });
             return std::pair{gridPath, copy};
         },
         damaged},
        {"grid_z_range reversed",
         [&] {
             upgraded();
             patch(copy, [](int id) { putDoubles(id, "grid_z_range", {100, -100}); });
             return std::pair{gridPath, copy};
         },
         damaged},
        {"grid_z_range narrowed",
         [&] {
             upgraded();
             patch(copy, [](int id) { putDoubles(id, "grid_z_range", {-10, 10}); });
             return std::pair{gridPath, copy};
         },
         damaged},
        {"window moved by a degree",
         [&] {
             upgraded();
             // West and east of the window 10 to 14 both move by one degree. The width, and with
             // it the number of values, stays right, so a check of the shape would pass; the
             // digest covers the position too.
             patch(copy, [](int id) {
                 const double west = 11, east = 15;
                 const std::size_t zero = 0, one = 1;
                 nc_put_var1_double(id, 0, &zero, &west);
                 nc_put_var1_double(id, 0, &one, &east);
             });
             return std::pair{gridPath, copy};
         },
         damaged},
        {"renamed to another number",
         [&] {
             upgraded();
             // The content is untouched and still takes back 1.01; the name now claims update 2,
             // and the two must agree.
             std::filesystem::rename(backup(1), backup(2));
             return std::pair{gridPath, backup(2)};
         },
         "Backup not applied: it is named for update 2, and it takes back version 1.01"},
        {"truncated",
         [&] {
             upgraded();
             auto bytes = fixtures::fileBytes(copy);
             // Ten bytes short, the file can no longer be read whole. That is an error thrown to
             // the caller, not a refusal, which is why the expected message is empty.
             bytes.resize(bytes.size() - 10);
             fixtures::writeBytes(copy, bytes);
             return std::pair{gridPath, copy};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the backups and histories of the case before. A history left beside the grid
        // would speak of upgrades that the fresh file never had.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().string().find(".undo.") != std::string::npos ||
                entry.path().extension() == ".history")
                std::filesystem::remove(entry.path());
        fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
        const auto [target, backupFile] = c.make();
        // Taken after make, which upgrades the grid or writes another one; what must not change is
        // the state the undo finds.
        const auto before = fixtures::fileBytes(target);
        // The dry run goes first and must change nothing, so the real run meets the same state and
        // has to give the same answer.
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "real run");
            if (c.message.empty()) {
                EXPECT_THROW(undo(target, {backupFile}, dry), std::runtime_error);
            } else {
                EXPECT_EQ(undo(target, {backupFile}, dry), Outcome::Refused);
                // Exactly one message, holding the expected part.
                EXPECT_THAT(host.messages, testing::ElementsAre(testing::HasSubstr(c.message)));
            }
            EXPECT_EQ(fixtures::fileBytes(target), before);
        }
    }
}

// A copy of a backup with one node more (its z one value longer, every
// attribute and the first values the same): no backup of this window.
void writeLongerCopy(const std::string& from, const std::string& to) {
    int in = -1, out = -1;
    ASSERT_EQ(nc_open(from.c_str(), NC_NOWRITE, &in), NC_NOERR);
    ASSERT_EQ(nc_create(to.c_str(), NC_CLOBBER, &out), NC_NOERR);
    int ndims = 0, nvars = 0, natts = 0, unlimited = -1;
    ASSERT_EQ(nc_inq(in, &ndims, &nvars, &natts, &unlimited), NC_NOERR);
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1] = {};
        std::size_t length = 0;
        nc_inq_dim(in, d, name, &length);
        int id = -1;
        // Dimension 1 is the one z is laid out on, so growing it by one leaves the other variables
        // at their length.
        ASSERT_EQ(nc_def_dim(out, name, d == 1 ? length + 1 : length, &id), NC_NOERR);
    }
    for (int a = 0; a < natts; ++a) {
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_attname(in, NC_GLOBAL, a, name);
        ASSERT_EQ(nc_copy_att(in, NC_GLOBAL, name, out, NC_GLOBAL), NC_NOERR);
    }
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = 0;
        // Room for one dimension id, so the file to copy may hold no variable with more than one
        // dimension.
        int dims[1] = {}, count = 0, atts = 0, id = -1;
        nc_inq_var(in, v, name, &type, &count, dims, &atts);
        ASSERT_EQ(nc_def_var(out, name, type, count, dims, &id), NC_NOERR);
        for (int a = 0; a < atts; ++a) {
            char att[NC_MAX_NAME + 1] = {};
            nc_inq_attname(in, v, a, att);
            nc_copy_att(in, v, att, out, id);
        }
    }
    // The definitions must be closed before values can be written.
    ASSERT_EQ(nc_enddef(out), NC_NOERR);
    for (int v = 0; v < nvars; ++v) {
        int dims[1] = {}, count = 0;
        nc_inq_varndims(in, v, &count);
        nc_inq_vardimid(in, v, dims);
        // A variable without a dimension holds a single value.
        std::size_t length = 1;
        if (count == 1) nc_inq_dimlen(in, dims[0], &length);
        std::vector<double> values(length);
        nc_get_var_double(in, v, values.data());
        // The variable on the longer dimension needs one value more; its last one is repeated. The
        // values pass through doubles, which hold 16-bit and 32-bit integers exactly.
        if (count == 1 && dims[0] == 1) values.push_back(values.back());
        ASSERT_EQ(nc_put_var_double(out, v, values.data()), NC_NOERR);
    }
    nc_close(in);
    ASSERT_EQ(nc_close(out), NC_NOERR);
}

// Run again, an upgrade keeps only the very backup it would write: one whose
// window holds a node more is refused as a file in the way, not kept.
TEST_F(BackupTrust, aBackupWithANodeMoreIsNotKept) {
    const std::string u1 = dir.file("a.001");
    fixtures::writeGridFile(u1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    // The undo leaves the backup file in place, so the next upgrade finds it in its way. As the
    // grid is back at its old bytes, the backup it would write is the same one, and it is kept.
    ASSERT_EQ(undo(gridPath, {backup(1)}), Outcome::Done);
    // As it is, it is kept.
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    EXPECT_THAT(host.lines, testing::Contains(testing::HasSubstr(" kept: ")));
    // Back to 1.00 again, so the last upgrade is held up by the altered backup and not by the
    // grid's version.
    ASSERT_EQ(undo(gridPath, {backup(1)}), Outcome::Done);

    const std::string longer = dir.file("longer");
    // Written under another name first, since the source is still being read while the copy is
    // made; it then takes the backup's place.
    writeLongerCopy(backup(1), longer);
    std::filesystem::remove(backup(1));
    std::filesystem::rename(longer, backup(1));
    const auto before = fixtures::fileBytes(gridPath);
    EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Refused);
    EXPECT_THAT(host.messages, testing::ElementsAre(testing::HasSubstr("exists already: a backup is never replaced")));
    EXPECT_EQ(fixtures::fileBytes(gridPath), before);
}

// Headers that other writers lay out in their own way, still valid: an upgrade
// and its undo give each back byte for byte, because only the version text
// and the values change, in place.
TEST_F(BackupTrust, gridsOfOtherWritersComeBackByteForByte) {
    const std::string u = dir.file("u.001");
    fixtures::writeGridFile(u, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));

    // Finds the bytes of variable z's entry in a header the library wrote:
    // its name, one dimension (1), its attribute list, type and vsize.
    auto zEntry = [](const std::vector<char>& bytes) {
        // Header numbers are four bytes, high byte first, and names are padded to a multiple of
        // four: length 1, "z" with three zeros, one dimension, dimension id 1.
        const char entry[] = {0, 0, 0, 1, 'z', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
        EXPECT_NE(at, bytes.end());
        // The offset just past the match, where the attribute list of z begins.
        return static_cast<std::size_t>(at - bytes.begin()) + sizeof entry;
    };
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: the writer is not on this machine
    };
    const Case cases[] = {
        {"an empty attribute list stored as NC_ATTRIBUTE, 0",
         [&] {
             GridFixture g = fixtures::rangedGrid();
             fixtures::writeGridFile(gridPath, g);
             auto bytes = fixtures::fileBytes(gridPath);
             // spacing: its name, one dimension (0), then its empty attribute list.
             const char entry[] = {0, 0, 0, 7, 's', 'p', 'a', 'c', 'i', 'n', 'g', 0, 0, 0, 0, 1, 0, 0, 0, 0};
             const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
             if (at == bytes.end()) return false;
             const auto list = static_cast<std::size_t>(at - bytes.begin()) + sizeof entry;
             // ABSENT is two zero words; the tag with a count of 0 says the same.
             if (std::memcmp(&bytes[list], "\0\0\0\0\0\0\0\0", 8) != 0) return false;
             // The tag is a four-byte number, so its low byte is the fourth; 0x0C is NC_ATTRIBUTE.
             // The header keeps its length and no offset moves.
             bytes[list + 3] = 0x0C;
             fixtures::writeBytes(gridPath, bytes);
             return true;
         }},
        {"the last variable's size unpadded",
         [&] {
             GridFixture g = fixtures::rangedGrid();
             g.xysize = 1441 * 721;  // odd: two bytes a value leave it unpadded
             fixtures::writeGridFile(gridPath, g);
             auto bytes = fixtures::fileBytes(gridPath);
             // Past the attribute list, which is empty here and takes 8 bytes, and the type, which
             // takes 4, stands the size.
             const std::size_t vsize = zEntry(bytes) + 8 + 4;
             // 1038961 values of two bytes make 2077922, which is no multiple of four; the padded
             // size would be 2077924. Both describe the same data, and the undo must bring back
             // the one that was there.
             const std::uint32_t unpadded = 1441 * 721 * 2;
             const char be[] = {char(unpadded >> 24), char(unpadded >> 16), char(unpadded >> 8), char(unpadded)};
             if (std::memcmp(&bytes[vsize], be, 4) == 0) return false;  // already so
             std::memcpy(&bytes[vsize], be, 4);
             fixtures::writeBytes(gridPath, bytes);
             return true;
         }},
#ifndef _WIN32
        {"python-netCDF4",
         [&] {
             if (!std::filesystem::exists("/usr/bin/python3")) return false;
             // Writes a global grid of 721 rows by 1441 columns, with side as dimension 0 and
             // xysize as dimension 1. The values run from -900 to 900, inside the stated range of
             // -1000 to 1000, and scaling is turned off so they are stored as given. Exit code 3
             // tells that the library is not installed, which makes the case return false.
             const std::string script =
                 "import sys\n"
                 "try:\n  import netCDF4, numpy\nexcept ImportError:\n  sys.exit(3)\n"
                 "n = 4; rows = 180 * n + 1; cols = 360 * n + 1\n"
                 "d = netCDF4.Dataset(sys.argv[1], 'w', format='NETCDF3_CLASSIC')\n"
                 "d.createDimension('side', 2); d.createDimension('xysize', rows * cols)\n"
                 "for name in ('x_range', 'y_range', 'z_range', 'spacing'):\n"
                 "  d.createVariable(name, 'f8', ('side',))\n"
                 "d.createVariable('dimension', 'i4', ('side',))\n"
                 "z = d.createVariable('z', 'i2', ('xysize',)); z.scale_factor = 1.0\n"
                 "z.set_auto_maskandscale(False)\n"
                 "d.title = 'written by another program'; d.source = '1.00'\n"
                 "d['x_range'][:] = [-180, 180]; d['y_range'][:] = [-90, 90]; d['z_range'][:] = [-1000, 1000]\n"
                 "d['spacing'][:] = [0.25, 0.25]; d['dimension'][:] = [cols, rows]\n"
                 "z[:] = (numpy.arange(rows * cols) % 1801 - 900).astype('i2')\n"
                 "d.close()\n";
             const std::string scriptPath = dir.file("write.py");
             fixtures::writeBytes(scriptPath, std::vector<char>(script.begin(), script.end()));
             return std::system(("/usr/bin/python3 " + scriptPath + " " + gridPath).c_str()) == 0;
         }},
        {"the legacy one-dimensional short format of a mapping toolkit",
         [&] {
             if (std::system("command -v gmt >/dev/null 2>&1") != 0) return false;
             const std::string made = dir.file("made.nc");
             // 15 minutes of arc are 0.25 degrees, four cells a degree. X + Y times 3 stays
             // between -810 and 810 and so fits a 16-bit value. The cd keeps whatever the tool
             // leaves in its working directory inside the test's folder.
             if (std::system(("cd " + dir.path().string() + " && gmt grdmath -R-180/180/-90/90 -I15m X Y ADD 3 MUL = " + made +
                              "=cs 2>/dev/null")
                                 .c_str()) != 0)
                 return false;
             // Its "source" is the command that made it: the version goes in
             // its place, byte for byte as the rest of that header stands.
             auto bytes = fixtures::fileBytes(made);
             const auto header = netcdf::parseClassicHeader(bytes.data(), bytes.size());
             // Just the header goes in, cut off at headerSize. The result is copied over the start
             // of the file, so the values behind it keep their place as long as it is no longer
             // than the header it replaces.
             const auto spliced = grid::GridFile::spliceVersion(
                 std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.headerSize)), header,
                 "1.00");
             if (!spliced) return false;
             std::copy(spliced->begin(), spliced->end(), bytes.begin());
             fixtures::writeBytes(gridPath, bytes);
             return true;
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backup of the case before belongs to another grid; the upgrade would refuse to
        // replace it. On the first round there is nothing to remove, which is no error.
        std::filesystem::remove(backup(1));
        // A grid that cannot be made, also because its writer is not installed, fails the test
        // instead of passing unseen, and the remaining cases still run.
        if (!c.make()) {
            ADD_FAILURE() << "could not make the grid";
            continue;
        }
        const auto original = fixtures::fileBytes(gridPath);
        ASSERT_EQ(upgrade(gridPath, {u}, true), Outcome::Done) << (host.messages.empty() ? "" : host.messages[0]);
        // Shows that the upgrade did change the file, without which the comparison after the undo
        // would prove nothing.
        EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.01");
        ASSERT_EQ(undo(gridPath, {backup(1)}), Outcome::Done) << (host.messages.empty() ? "" : host.messages[0]);
        EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    }
}

}  // namespace

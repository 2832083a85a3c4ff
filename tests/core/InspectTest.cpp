/*
 * Runs browseGrid and btnBrowseGRIDClick on small netCDF files built from a GridFixture in a
 * temporary directory. A run ends in one of three ways: an Outcome with a line sent to the host,
 * an Outcome with a message, or a thrown netcdf::EnetCDFError. The RecordingHost keeps lines and
 * messages apart, so a test can tell these endings from each other. The GridRecord belongs to the
 * caller and is not reset between calls, which is why several tests check what it held before a
 * skipped or failed read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "grid/Inspect.hpp"
#include "netcdf/RunTime.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

using namespace grid;
using fixtures::GridFixture;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// The shared starting point: tests change one aspect of it, so a different result comes from that
// change. The source text comes back as the grid version.
GridFixture userGrid() {
    GridFixture fixture = fixtures::globalGrid(1);
    fixture.zRange[0] = -7000;
    fixture.zRange[1] = 5000;
    fixture.source = "1.00";
    return fixture;
}

}  // namespace

TEST(Inspect, acceptedGridFillsTheRecordAndReportsItsVersion) {
    fixtures::TempDir dir;
    const std::string path = dir.file("grid.nc");
    fixtures::writeGridFile(path, userGrid());
    fixtures::RecordingHost host;
    GridRecord record;

    EXPECT_EQ(browseGrid(host, record, path), Outcome::Done);
    EXPECT_THAT(host.lines, ElementsAre(path + " is version : 1.00"));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(record.XRange[0], -180);
    EXPECT_EQ(record.XRange[1], 180);
    EXPECT_EQ(record.YRange[0], -90);
    EXPECT_EQ(record.YRange[1], 90);
    EXPECT_EQ(record.GridSpacing, 1.0);
    EXPECT_EQ(record.ZMin, -7000);
    EXPECT_EQ(record.ZMax, 5000);
    EXPECT_EQ(netcdf::toString(record.GridVersion), "1.00");
}

TEST(Inspect, rejectsFilesOfAnotherShapeWithoutTouchingTheRecord) {
    // The lambdas capture nothing, so they convert to the plain function pointer deform.
    struct Case { const char* name; void (*deform)(GridFixture&); const char* message; };
    const Case cases[] = {
        {"three dimensions", [](GridFixture& s) { s.dimCount = 3; }, "Not TALVO Grid file : Dimensions = 3"},
        {"four dimensions", [](GridFixture& s) { s.dimCount = 4; }, "Not TALVO Grid file : Dimensions = 4"},
        {"capital XYSIZE", [](GridFixture& s) { s.secondDimName = "XYSIZE"; },
         "Not TALVO Grid file : Second dimension<>xysize"},
        {"two-dimensional variable", [](GridFixture& s) { s.twoDimensionalVariable = true; },
         "This version is set for single dimension variables"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        // A fresh fixture for each case keeps one deformation from leaking into the next.
        GridFixture fixture = userGrid();
        c.deform(fixture);
        fixtures::writeGridFile(dir.file("grid.nc"), fixture);
        fixtures::RecordingHost host;
        GridRecord record;
        // The fixture's west edge is -180, so 77 survives only if the refusal comes before the X
        // range is stored.
        record.XRange[0] = 77;
        EXPECT_EQ(browseGrid(host, record, dir.file("grid.nc")), Outcome::Refused);
        // ElementsAre with one entry also demands that exactly one message was shown.
        EXPECT_THAT(host.messages, ElementsAre(c.message));
        EXPECT_TRUE(host.lines.empty());
        EXPECT_EQ(record.XRange[0], 77);
        EXPECT_EQ(record.ZMin, kZMinStart);
    }
}

TEST(Inspect, skippedReadsKeepEarlierValuesAndZRangeOffSideGivesZeros) {
    fixtures::TempDir dir;
    fixtures::RecordingHost host;
    GridRecord record;
    fixtures::writeGridFile(dir.file("first.nc"), userGrid());
    ASSERT_EQ(browseGrid(host, record, dir.file("first.nc")), Outcome::Done);

    // The argument sets the resolution: 1 gave a spacing of 1.0, 2 gives 0.5. The record then
    // mixes both files, with X values from the first and spacing, Z values and version from the
    // second.
    GridFixture odd = fixtures::globalGrid(2);
    odd.west = -180;
    odd.xRangeAlongXYSize = true;
    odd.zRangeAlongXYSize = true;
    odd.source = "1.07";
    fixtures::writeGridFile(dir.file("odd.nc"), odd);
    EXPECT_EQ(browseGrid(host, record, dir.file("odd.nc")), Outcome::Done);
    EXPECT_EQ(record.XRange[0], -180);  // kept from the first grid
    EXPECT_EQ(record.XRange[1], 180);
    EXPECT_EQ(record.GridSpacing, 0.5);
    EXPECT_EQ(record.ZMin, 0);
    EXPECT_EQ(record.ZMax, 0);
    // The host still holds the first grid's line, so only the last one is compared.
    EXPECT_EQ(host.lines.back(), dir.file("odd.nc") + " is version : 1.07");
}

TEST(Inspect, failedReadsRaiseNetCDFErrorsAndKeepWhatWasRead) {
    fixtures::TempDir dir;
    GridFixture noSource = userGrid();
    // Without the source attribute the version cannot be read, although the ranges before it can.
    noSource.source.reset();
    fixtures::writeGridFile(dir.file("nosource.nc"), noSource);
    GridFixture threeVariables = userGrid();
    threeVariables.variableCount = 3;
    fixtures::writeGridFile(dir.file("short.nc"), threeVariables);

    fixtures::RecordingHost host;
    GridRecord record;
    // The matcher calls the lambda itself, so the exception is raised inside the assertion.
    EXPECT_THAT([&] { browseGrid(host, record, dir.file("nosource.nc")); },
                ::testing::ThrowsMessage<netcdf::EnetCDFError>("NetCDF error: NetCDF: Attribute not found"));
    EXPECT_EQ(record.ZMin, -7000);  // read before the failure
    EXPECT_THAT([&] { browseGrid(host, record, dir.file("short.nc")); },
                ::testing::ThrowsMessage<netcdf::EnetCDFError>(StartsWith("NetCDF error: ")));
    // Holds for both failures: the version line is not sent when a read throws.
    EXPECT_TRUE(host.lines.empty());
}

TEST(Inspect, browseCommandTakesThePathBeforeOpeningAndCancelChangesNothing) {
    fixtures::TempDir dir;
    fixtures::RecordingHost host;
    GridRecord record;
    std::string field = "unchanged";
    auto setField = [&](const std::string& p) { field = p; };

    // An empty answer stands for a dialog the user cancelled; the field callback must then not
    // run.
    host.dialogAnswers.push_back(std::nullopt);
    EXPECT_EQ(btnBrowseGRIDClick(host, record, setField), Outcome::Cancelled);
    EXPECT_EQ(field, "unchanged");

    // No such file was written, so opening throws. The field already shows the path by then, which
    // proves the callback runs before the open.
    host.dialogAnswers.push_back(dir.file("missing.nc"));
    EXPECT_THROW(btnBrowseGRIDClick(host, record, setField), netcdf::EnetCDFError);
    EXPECT_EQ(field, dir.file("missing.nc"));
}

// Whatever the bytes, the user gets a clear error or a sound result, never a crash.
TEST(Inspect, junkAndTruncatedFilesGiveAClearErrorOrASoundResult) {
    fixtures::TempDir dir;
    const std::string path = dir.file("junk.nc");
    // Folds each ending into one prefixed string. If a refusal came without a message, at(0) would
    // throw into the catch below, and the resulting text would lack the "NetCDF error: " prefix
    // and fail the check.
    auto browse = [&](const std::vector<char>& bytes) {
        fixtures::writeBytes(path, bytes);
        fixtures::RecordingHost host;
        GridRecord record;
        try {
            const Outcome outcome = browseGrid(host, record, path);
            return outcome == Outcome::Done ? std::string("accepted") : "refused: " + host.messages.at(0);
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };

    std::vector<char> junk;
    for (int length = 0; length <= 64; ++length) {
        SCOPED_TRACE(length);
        EXPECT_THAT(browse(junk), StartsWith("error: NetCDF error: "));
        // Grows the junk by one byte per round, after the check, so the first round tests an empty
        // file. The bytes run 11, 48, 85 and so on; starting with 11, they can't match the "CDF"
        // signature.
        junk.push_back(static_cast<char>((length * 37 + 11) % 256));
    }

    GridFixture small = fixtures::globalGrid(1);
    small.south = 80;  // a few rows keep the sweep short
    fixtures::writeGridFile(dir.file("small.nc"), small);
    const auto whole = fixtures::fileBytes(dir.file("small.nc"));
    // Cuts at every byte below 1200, then at every 97th: 1199, 1200, 1297. The complete file
    // itself is not tried.
    for (std::size_t length = 0; length < whole.size(); length += (length < 1200 ? 1 : 97)) {
        SCOPED_TRACE(length);
        const std::string result = browse(std::vector<char>(whole.begin(), whole.begin() + length));
        // rfind with position 0 looks only at the start of the string, so it works as a prefix
        // test.
        EXPECT_TRUE(result == "accepted" || result.rfind("error: NetCDF error: ", 0) == 0 ||
                    result.rfind("refused: ", 0) == 0)
            << result;
    }
}

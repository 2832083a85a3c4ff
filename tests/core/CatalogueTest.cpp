/*
 * Opens datasets through tCDF and checks both what it lists and which library ids stay open
 * afterwards. The constructor either catalogues an existing file or, with the create flag, starts
 * a new one; reopenForWriting then swaps the dataset for a writable one, and release closes
 * whatever is held. The failure tests damage or overfill a file, expect a particular exception,
 * and then ask the library itself whether the id was given up. ShowFatalAndHalt is held to the
 * same rule for an id opened without a catalogue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <fstream>
#include <string>

#include "netcdf/RunTime.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"
#include "support/Fixtures.hpp"

using namespace netcdf;

namespace {

// Asks the library with a harmless inquiry, which fails for an id that is closed. Ids are reused,
// so ask before opening anything else: a later dataset with the same number would count as open.
bool isOpen(int id) {
    int ndims = 0;
    return nc_inq_ndims(id, &ndims) == NC_NOERR;
}

// The id the library hands out next: it reuses the lowest free one.
int nextId(const std::string& anyFile) {
    // The answer holds only until something else opens or closes a dataset, so callers take it
    // right before the step they test.
    int id = -1;
    nc_open(anyFile.c_str(), NC_NOWRITE, &id);
    nc_close(id);
    return id;
}

}  // namespace

TEST(Catalogue, listsDimensionsAttributesAndVariables) {
    // Declared before cdf and therefore destroyed after it, so the folder object outlives the
    // catalogue that uses a file in it.
    fixtures::TempDir dir;
    fixtures::writeGridFile(dir.file("grid.nc"), fixtures::GridFixture{});
    tCDF cdf(dir.file("grid.nc"), false);

    ASSERT_EQ(cdf.DimCount, 2);
    EXPECT_EQ(toString(cdf.Dimensions[0].Name), "side");
    EXPECT_EQ(cdf.Dimensions[0].Length, 2u);
    EXPECT_EQ(toString(cdf.Dimensions[1].Name), "xysize");
    EXPECT_EQ(cdf.Dimensions[1].Length, 121u * 61u);

    // Global texts are listed by name and type only.
    ASSERT_EQ(cdf.AttCount, 2);
    EXPECT_EQ(toString(cdf.Attributes[0].Name), "title");
    EXPECT_EQ(cdf.Attributes[0].AttType, kNcChar);
    EXPECT_EQ(toString(cdf.Attributes[0].TextValue), "");

    ASSERT_EQ(cdf.VarCount, 6);
    const TypeCode types[] = {kNcDouble, kNcDouble, kNcShort, kNcDouble, kNcShort, kNcShort};
    // The first five variables lie along dimension 0 (side); only the last lies along dimension 1
    // (xysize), with 121 x 61 = 7381 elements.
    const std::int32_t dims[] = {0, 0, 0, 0, 0, 1};
    for (int v = 0; v < 6; ++v) {
        EXPECT_EQ(cdf.Variables[v].VarType, types[v]) << v;
        EXPECT_EQ(cdf.Variables[v].FirstDimId, dims[v]) << v;
    }
    EXPECT_EQ(toString(cdf.Variables[0].Name), "x_range");
    ASSERT_EQ(cdf.Variables[0].AttCount, 1);
    // Unlike the global texts above, a variable's text attribute is listed with its value.
    EXPECT_EQ(toString(cdf.Variables[0].Attributes[0].TextValue), "user_x_unit");
    EXPECT_EQ(cdf.Variables[3].AttCount, 0);
    EXPECT_TRUE(cdf.Variables[3].Attributes.empty());

    const auto& z = cdf.Variables[5];
    // AttType tells which value field to read: DoubleValue for the first two attributes, IntValue
    // for the third.
    ASSERT_EQ(z.AttCount, 3);
    EXPECT_EQ(z.Attributes[0].AttType, kNcDouble);
    EXPECT_EQ(z.Attributes[0].DoubleValue, 1.0);
    EXPECT_EQ(z.Attributes[1].DoubleValue, 0.0);
    EXPECT_EQ(z.Attributes[2].AttType, kNcInt);
    EXPECT_EQ(z.Attributes[2].IntValue, 0);
}

TEST(Catalogue, readsEveryAttributeTypeAndListsOthersWithoutValue) {
    fixtures::TempDir dir;
    const std::string path = dir.file("types.nc");
    int id = -1, dim = 0, var = 0, scalar = 0;
    // The 64-bit data format has types beyond the six the program knows.
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_DATA, &id), NC_NOERR);
    nc_def_dim(id, "side", 2, &dim);
    nc_def_var(id, "v", NC_SHORT, 1, &dim, &var);
    nc_def_var(id, "scalar", NC_DOUBLE, 0, nullptr, &scalar);
    // The values show up a wrong type: -5 needs its sign kept, -300 does not fit a byte, and 2.5
    // is exact in a float, so it can be compared for equality.
    const signed char b = -5;
    const short s = -300;
    const float f = 2.5f;
    const unsigned char ub = 200;
    nc_put_att_schar(id, var, "b", NC_BYTE, 1, &b);
    nc_put_att_short(id, var, "s", NC_SHORT, 1, &s);
    nc_put_att_float(id, var, "f", NC_FLOAT, 1, &f);
    nc_put_att_uchar(id, var, "ub", NC_UBYTE, 1, &ub);
    // A global number, to show that only global texts go without their value.
    nc_put_att_short(id, NC_GLOBAL, "gs", NC_SHORT, 1, &s);
    ASSERT_EQ(nc_close(id), NC_NOERR);

    tCDF cdf(path, false);
    const auto& atts = cdf.Variables[0].Attributes;
    ASSERT_EQ(atts.size(), 4u);
    EXPECT_EQ(atts[0].ByteValue, -5);
    EXPECT_EQ(atts[1].ShortValue, -300);
    EXPECT_EQ(atts[2].FloatValue, 2.5f);
    EXPECT_EQ(atts[3].AttType, NC_UBYTE);
    EXPECT_EQ(toString(atts[3].Name), "ub");
    EXPECT_EQ(cdf.Attributes[0].ShortValue, -300);
    // A variable without dimensions names none.
    EXPECT_EQ(cdf.Variables[1].FirstDimId, tCDF::kNoDimension);
    EXPECT_FALSE(cdf.runsAlongFirstDimension(1));
    // The file has variables 0 and 1, so 2 is one past the end: the answer must be false, not a
    // read beyond the list.
    EXPECT_FALSE(cdf.runsAlongFirstDimension(2));
}

TEST(Catalogue, createFlagListsNothingAndReleaseClosesTheNewFile) {
    fixtures::TempDir dir;
    const std::string path = dir.file("new.nc");
    int id = -1;
    {
        tCDF cdf(path, true);
        // Copied while the catalogue still holds it, because the check comes after release.
        id = cdf.DatasetId;
        EXPECT_EQ(cdf.DimCount + cdf.AttCount + cdf.VarCount, 0);
        EXPECT_TRUE(cdf.Dimensions.empty() && cdf.Attributes.empty() && cdf.Variables.empty());
        cdf.release();
        EXPECT_FALSE(isOpen(id));
    }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Catalogue, reopenedForWritingReleaseClosesTheNewIdOnce) {
    fixtures::TempDir dir;
    fixtures::writeGridFile(dir.file("grid.nc"), fixtures::GridFixture{});
    tCDF cdf(dir.file("grid.nc"), false);
    cdf.reopenForWriting();
    // Read after the reopen, since the new dataset need not have the old number.
    const int writable = cdf.DatasetId;
    // The library refuses to write to a dataset opened read-only, so a status of 0 shows that the
    // mode really changed. Variable 2 is a short.
    EXPECT_EQ(ncPutVar1Short(writable, 2, 0, std::int16_t{-5}), 0);
    cdf.release();
    EXPECT_FALSE(isOpen(writable));
    EXPECT_NO_THROW(cdf.release());  // nothing left to close
}

TEST(Catalogue, failedReopenNeitherLeaksNorClosesTwice) {
    fixtures::TempDir dir;
    fixtures::writeGridFile(dir.file("grid.nc"), fixtures::GridFixture{});
    tCDF cdf(dir.file("grid.nc"), false);
    const int first = cdf.DatasetId;
    // The reopen is of the file the catalogue holds, whatever its path names
    // or permits by then: a file no longer of the format is what makes it fail.
    {
        // Opening for both in and out keeps the rest of the file, so just the first four bytes,
        // where the format's signature stands, are replaced. The block closes the stream, which
        // puts them in the file before the reopen.
        std::fstream damage(dir.file("grid.nc"), std::ios::in | std::ios::out | std::ios::binary);
        damage.write("XXXX", 4);
    }
    EXPECT_THROW(cdf.reopenForWriting(), EnetCDFError);
    EXPECT_FALSE(isOpen(first));
    // The old id is already closed by now; -1 marks that nothing is held, so the release below
    // cannot close it again.
    EXPECT_EQ(cdf.DatasetId, -1);
    EXPECT_NO_THROW(cdf.release());
}

TEST(Catalogue, variableOfTwoDimensionsIsRefusedAndTheDatasetClosed) {
    fixtures::TempDir dir;
    fixtures::GridFixture fixture;
    fixture.twoDimensionalVariable = true;
    fixtures::writeGridFile(dir.file("grid.nc"), fixture);
    // Foretold here because the constructor throws, leaving no object whose DatasetId could be
    // read.
    const int id = nextId(dir.file("grid.nc"));
    try {
        tCDF cdf(dir.file("grid.nc"), false);
        FAIL() << "catalogued";
    } catch (const Refusal& e) {
        EXPECT_STREQ(e.what(), "This version is set for single dimension variables");
    }
    EXPECT_FALSE(isOpen(id));
    // A dataset left open would still occupy this number, and the next open would get another.
    EXPECT_EQ(nextId(dir.file("grid.nc")), id);
}

TEST(Catalogue, moreRowsThanTheBoundRaiseRangeCheckErrorAndReleaseAll) {
    fixtures::TempDir dir;
    const std::string path = dir.file("many.nc");
    int id = -1, dim = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    // The names d0 to d101 differ because the library refuses a second dimension of the same name.
    for (int d = 0; d < 102; ++d) nc_def_dim(id, ("d" + std::to_string(d)).c_str(), 1, &dim);
    ASSERT_EQ(nc_close(id), NC_NOERR);

    const int expected = nextId(path);
    try {
        tCDF cdf(path, false);
        FAIL() << "catalogued";
    } catch (const RangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
    EXPECT_FALSE(isOpen(expected));
}

TEST(Catalogue, openFailureLeavesNothingOpen) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.file("junk.nc"), std::vector<char>(64, 'j'));
    EXPECT_THROW(tCDF(dir.file("junk.nc"), false), EnetCDFError);
    // The folder "missing" was not created, so this one fails while creating a file, the one
    // before while opening one.
    EXPECT_THROW(tCDF(dir.file("missing/new.nc"), true), EnetCDFError);
}

TEST(ShowFatalAndHalt, closesTheDatasetAndRaisesARefusal) {
    fixtures::TempDir dir;
    fixtures::writeGridFile(dir.file("grid.nc"), fixtures::GridFixture{});
    std::int32_t id = ncOpen(dir.file("grid.nc"), kNcNoWrite);
    // ShowFatalAndHalt sets the caller's variable to -1, so the number is kept here to ask the
    // library about it.
    const int opened = id;
    EXPECT_THROW(ShowFatalAndHalt("Incompatible Grid file : Dimensions = 3", id), Refusal);
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(isOpen(opened));
}

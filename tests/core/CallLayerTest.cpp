/*
 * Runs the nc-prefixed calls against small datasets in a temporary folder and compares what they
 * deliver with the values written. A failing library status must surface as an EnetCDFError with
 * the library's own text, while LastNcStatus keeps the code. The remaining tests probe sizes: text
 * cut to its array, one scalar taken from a longer attribute, a count shorter than the text, and
 * variables of two dimensions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "support/Fixtures.hpp"

using namespace netcdf;
using ::testing::StartsWith;

namespace {

// A file with global attributes of chosen lengths, written raw.
std::string writeAttributes(const fixtures::TempDir& dir) {
    const std::string path = dir.file("atts.nc");
    int id = -1;
    EXPECT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    const std::string longText(1000, 'q');
    std::vector<double> fifty(50);
    for (int i = 0; i < 50; ++i) fifty[i] = 0.5 + i;
    std::vector<int> ints(50, 7);
    // Differs from the other 49 values, so a read that delivers another element shows up.
    ints[0] = -3;
    nc_put_att_text(id, NC_GLOBAL, "four", 4, "1.01");
    nc_put_att_text(id, NC_GLOBAL, "long", longText.size(), longText.data());
    nc_put_att_text(id, NC_GLOBAL, "exact", 255, longText.data());
    nc_put_att_double(id, NC_GLOBAL, "fifty", NC_DOUBLE, fifty.size(), fifty.data());
    nc_put_att_int(id, NC_GLOBAL, "ints", NC_INT, ints.size(), ints.data());
    // Put sixth, so the library numbers it 5, counting from zero; the name check asks by that
    // number, and an attribute put before this one would shift it.
    const std::string name256(NC_MAX_NAME, 'n');
    nc_put_att_text(id, NC_GLOBAL, name256.c_str(), 1, "x");
    EXPECT_EQ(nc_close(id), NC_NOERR);
    return path;
}

}  // namespace

TEST(CallLayer, failuresRaiseWithTheLibrarysText) {
    fixtures::TempDir dir;
    const std::string junk = dir.file("junk.nc");
    // The file exists but lacks a netCDF signature, so opening it fails with NC_ENOTNC, not with
    // ENOENT as the missing path does.
    fixtures::writeBytes(junk, std::vector<char>(100, 'x'));

    struct Case { std::string path; int status; };
    for (const auto& c : {Case{dir.file("missing.nc"), ENOENT}, Case{junk, NC_ENOTNC}}) {
        SCOPED_TRACE(c.path);
        try {
            ncOpen(c.path, kNcNoWrite);
            FAIL() << "opened";
        } catch (const EnetCDFError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("NetCDF error: ") + nc_strerror(c.status));
        }
        EXPECT_EQ(LastNcStatus, c.status);
    }

    fixtures::writeGridFile(dir.file("grid.nc"), fixtures::GridFixture{});
    const int id = ncOpen(dir.file("grid.nc"), kNcNoWrite);
    // A successful call sets the status back to 0; the code left by the failures above must not
    // linger.
    EXPECT_EQ(LastNcStatus, 0);
    EXPECT_EQ(ncClose(id), 0);
    // The first close gave up the id, so the second must fail.
    EXPECT_THROW(ncClose(id), EnetCDFError);
    EXPECT_EQ(LastNcStatus, NC_EBADID);
}

TEST(CallLayer, textAttributesNeverOverrunTheirArray) {
    fixtures::TempDir dir;
    const int id = ncOpen(writeAttributes(dir), kNcNoWrite);

    NcName text;
    text.fill('#');  // a dirty destination
    ncGetAttText(id, kNcGlobal, ncName("four"), text);
    EXPECT_EQ(std::string(text.data(), 4), "1.01");
    // Everything after the text must be cleared, not just the next byte, or some of the '#' fill
    // would remain.
    EXPECT_TRUE(std::all_of(text.begin() + 4, text.end(), [](char c) { return c == '\0'; }));

    // 1000 characters are cut to 255 and still end in a terminator.
    ncGetAttText(id, kNcGlobal, ncName("long"), text);
    EXPECT_EQ(toString(text), std::string(255, 'q'));
    EXPECT_EQ(text.back(), '\0');
    ncGetAttText(id, kNcGlobal, ncName("exact"), text);
    EXPECT_EQ(toString(text), std::string(255, 'q'));

    // Names of the library's longest length are cut to fit with their terminator.
    NcName name;
    ncInqAttName(id, kNcGlobal, 5, name);
    EXPECT_EQ(toString(name), std::string(255, 'n'));
    ncClose(id);
}

TEST(CallLayer, numericAttributesDeliverTheirFirstValue) {
    fixtures::TempDir dir;
    const int id = ncOpen(writeAttributes(dir), kNcNoWrite);
    double d = 0;
    float f = 0;
    std::int32_t i = 0, l = 0;
    std::int16_t s = 0;
    // Each attribute holds 50 values and the C getters copy them all, which would overrun a
    // scalar; only element 0 may reach it.
    ncGetAttDouble(id, kNcGlobal, ncName("fifty"), d);
    ncGetAttFloat(id, kNcGlobal, ncName("fifty"), f);
    ncGetAttInt(id, kNcGlobal, ncName("ints"), i);
    ncGetAttLong(id, kNcGlobal, ncName("ints"), l);
    ncGetAttShort(id, kNcGlobal, ncName("ints"), s);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(s, -3);
    ncClose(id);
}

TEST(CallLayer, putAttTextWritesExactlyTheGivenCount) {
    fixtures::TempDir dir;
    const std::string path = dir.file("put.nc");
    const int id = ncCreate(path, kNcClobber);
    // The count decides, not the terminator: 4 of the nine characters are written.
    ncPutAttText(id, kNcGlobal, ncName("source"), 4, ncName("1.0199999"));
    ncClose(id);
    EXPECT_EQ(fixtures::readGlobalText(path, "source"), "1.01");
}

TEST(CallLayer, elementAndBlockOperationsRefuseVariablesOfTwoDimensions) {
    fixtures::TempDir dir;
    fixtures::GridFixture fixture;
    fixture.twoDimensionalVariable = true;
    fixtures::writeGridFile(dir.file("grid.nc"), fixture);
    const int id = ncOpen(dir.file("grid.nc"), kNcNoWrite);
    std::int16_t one = 0;
    std::vector<std::int16_t> row(2);
    // Variable 6 is 2 x 2: one index would be read past, a row would be written past.
    EXPECT_THROW(ncGetVar1Short(id, 6, 0, one), EnetCDFError);
    EXPECT_THROW(ncGetVaraShort(id, 6, 0, row), EnetCDFError);
    // Variable 5 has one dimension, so it is read: start 2 and a row of two elements give the
    // values at indexes 2 and 3. The refusals before it left the dataset usable.
    ncGetVaraShort(id, 5, 2, row);
    EXPECT_EQ(row, (std::vector<std::int16_t>{static_cast<std::int16_t>(fixture.nodeValue(fixture.firstRow(), fixture.firstCol() + 2)),
                                              static_cast<std::int16_t>(fixture.nodeValue(fixture.firstRow(), fixture.firstCol() + 3))}));
    ncClose(id);
}

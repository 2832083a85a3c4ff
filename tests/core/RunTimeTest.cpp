/*
 * Pins down helpers for narrowing, 32-bit arithmetic, error display and version parsing, chiefly
 * with tables of cases set at the edges of what is accepted. Failures are compared by message: one
 * helper turns a thrown exception into its text and a normal return into an empty string. The
 * tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "grid/Layout.hpp"
#include "netcdf/RunTime.hpp"

using namespace netcdf;

namespace {

// An empty result means that f returned normally. Something thrown that is not a std::exception
// passes through and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(RunTime, narrowingRaisesRangeCheckErrorOutsideTheTarget) {
    struct Case { long long value; bool fitsShort; bool fitsByte; bool fitsUnsignedShort; };
    // Each limit stands beside its neighbour: 127 fits the signed byte and 128 does not, 65535
    // fits only the unsigned short and 65536 none of the three.
    const Case cases[] = {
        {0, true, true, true},          {127, true, true, true},        {128, true, false, true},
        {-128, true, true, false},      {-129, true, false, false},     {32767, true, false, true},
        {32768, false, false, true},    {-32768, true, false, false},   {-32769, false, false, false},
        {65535, false, false, true},    {65536, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(errorOf([&] { narrow<std::int16_t>(c.value); }), c.fitsShort ? "" : "Range check error");
        EXPECT_EQ(errorOf([&] { narrow<std::int8_t>(c.value); }), c.fitsByte ? "" : "Range check error");
        EXPECT_EQ(errorOf([&] { narrow<std::uint16_t>(c.value); }), c.fitsUnsignedShort ? "" : "Range check error");
    }
    EXPECT_EQ(narrow<std::uint16_t>(65535.0L), 65535);
    EXPECT_EQ(errorOf([] { narrow<std::uint16_t>(-1.0L); }), "Range check error");
    // NaN compares false with both limits, so a check that only asks "below the minimum or above
    // the maximum" would let it through.
    EXPECT_EQ(errorOf([] { narrow<std::uint16_t>(std::numeric_limits<long double>::quiet_NaN()); }),
              "Range check error");
}

TEST(RunTime, thirtyTwoBitArithmeticRaisesIntegerOverflow) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(checkedMul(10800, 21601), 233290800);
    EXPECT_EQ(checkedAdd(max - 1, 1), max);
    EXPECT_EQ(errorOf([] { checkedAdd(max, 1); }), "Integer overflow");
    // The product is 4294836225: it would fit 32 unsigned bits but passes the signed maximum of
    // 2147483647.
    EXPECT_EQ(errorOf([] { checkedMul(65535, 65535); }), "Integer overflow");
    EXPECT_EQ(errorOf([] { checkedSub(std::numeric_limits<std::int32_t>::min(), 1); }), "Integer overflow");
}

TEST(RunTime, errorBoxAppendsAFullStopAfterCharactersAboveIt) {
    struct Case { const char* message; const char* shown; };
    const Case cases[] = {
        {"Range check error", "Range check error."},
        {"NetCDF error: NetCDF: Not a valid ID", "NetCDF error: NetCDF: Not a valid ID."},
        {"value 12", "value 12."},
        {"(x)", "(x)"},        // ')' sorts below '.'
        {"done.", "done."},
        {"what?", "what?."},   // '?' sorts above '.'
        {"a -", "a -"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(displayText(c.message), c.shown) << c.message;
}

TEST(RunTime, versionTextsParseWithAPointWhateverTheLocale) {
    EXPECT_EQ(grid::parseVersion("1.00"), 1.0L);
    EXPECT_EQ(grid::parseVersion(" 1.5 "), 1.5L);
    EXPECT_EQ(grid::parseVersion("656."), 656.0L);
    EXPECT_EQ(grid::parseVersion("-2"), -2.0L);
    // "inf" and "nan" are refused although the C library's own parsers take them, and "1.0x" shows
    // that the whole text must be a number.
    for (const char* bad : {"1,01", "abc", "", "inf", "nan", "1.0x", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { grid::parseVersion(bad); }),
                  "'" + std::string(bad) + "' is not a valid floating point value");
    }
}

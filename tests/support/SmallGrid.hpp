#pragma once
// A global grid at one node per degree, version 1.00, in a folder of its own,
// and small updates for it: the set most command-line tests start from.

#include <gtest/gtest.h>

#include <string>

#include "support/Fixtures.hpp"

namespace fixtures {

class SmallGridTest : public testing::Test {
protected:
    TempDir dir;
    const std::string grid = dir.file("grid.nc");

    void SetUp() override { writeGridFile(grid, globalGrid(1)); }

    // An update of the given version text for the window 10..12 E, 40..57 N.
    std::string update(const std::string& name, const std::string& version) {
        GridFixture fixture;
        fixture.n = 1;
        fixture.north = 57;  // rows 33 to 50: one dot
        fixture.source = version;
        writeGridFile(dir.file(name), fixture);
        return dir.file(name);
    }
};

}  // namespace fixtures

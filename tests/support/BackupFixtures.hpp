#pragma once
// The grid and update windows that the backup and undo tests start from: a
// global grid at four nodes per degree whose stored range is -1000 to 1000,
// and windows whose values lie within it at scale 1 and beyond it at 3.

#include <string>

#include "support/Fixtures.hpp"

namespace fixtures {

inline constexpr int kBackupTestN = 4;

inline GridFixture rangedGrid() {
    GridFixture fixture = globalGrid(kBackupTestN);
    fixture.zRange[0] = -1000;
    fixture.zRange[1] = 1000;
    return fixture;
}

inline GridFixture patternWindow(int west, int south, int east, int north, const std::string& version, int scale) {
    GridFixture fixture;
    fixture.n = kBackupTestN;
    fixture.west = west;
    fixture.south = south;
    fixture.east = east;
    fixture.north = north;
    fixture.source = version;
    fixture.value = [scale](int row, int col) { return ((row * 13 + col * 7) % 1801 - 900) * scale + 1; };
    return fixture;
}

}  // namespace fixtures

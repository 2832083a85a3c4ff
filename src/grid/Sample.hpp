#pragma once
// A small demonstration set: a global grid at 4 nodes per degree and two
// floating-point source windows from which the maintainer command builds updates.

#include <string>
#include <vector>

namespace grid {

// Writes grid.nc, src-a.nc and src-b.nc into dir (created when missing) and
// returns their paths.
std::vector<std::string> writeSample(const std::string& dir);

}  // namespace grid

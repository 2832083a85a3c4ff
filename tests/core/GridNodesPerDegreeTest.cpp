#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "grid/Layout.hpp"
#include "grid/Upgrade.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using grid::Outcome;

constexpr std::size_t globalNodes(std::size_t n) { return (360 * n + 1) * (180 * n + 1); }

// The grid's node count decides; the spacing only when the count is not that
// of a global grid, and then within a float's rounding of a whole n.
TEST(GridNodesPerDegree, fromTheNodeCountBeforeTheSpacing) {
    const double floatSixtieth = static_cast<float>(1.0 / 60);  // 0.01666666753590107, above 1/60
    const double nan = std::nan("");
    struct Case {
        std::optional<std::size_t> zLength;
        double spacing;
        std::optional<int> n;
    };
    const Case cases[] = {
        {globalNodes(1), 1.0, 1},
        {globalNodes(1), 2.0, 1},  // the count wins over a spacing that gives no n
        {globalNodes(2), 0.5000000000000001, 2},
        {globalNodes(60), floatSixtieth, 60},
        {globalNodes(255), 1.0, 255},
        {std::nullopt, floatSixtieth, 60},
        {1000, 0.5000000000000001, 2},
        {1000, static_cast<float>(1.0 / 3), 3},
        {1000, 2.0, std::nullopt},
        {1000, 0.3, std::nullopt},  // 3.33 nodes per degree
        {1000, 1.0 / 300, std::nullopt},
        {1000, 0.0, std::nullopt},
        {1000, -1.0, std::nullopt},
        {1000, nan, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.zLength ? std::to_string(*c.zLength) : "none") << " nodes, spacing "
                                        << c.spacing);
        EXPECT_EQ(grid::gridNodesPerDegree(c.zLength, c.spacing), c.n);
    }
}

TEST(GridNodesPerDegree, upgradeTable) {
    struct Case {
        const char* name;
        int gridN;
        double gridSpacing;
        int updateN;
        Outcome outcome;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"spacing a hair above 1/2", 2, 0.5000000000000001, 2, Outcome::Done, {}},
        {"spacing stored as a float at n 3", 3, static_cast<float>(1.0 / 3), 3, Outcome::Done, {}},
        {"spacing stored as a float at n 6", 6, static_cast<float>(1.0 / 6), 6, Outcome::Done, {}},
        {"spacing of another n", 1, 0.5, 2, Outcome::Refused,
         {"Update not applied: it has 2 nodes per degree, the grid 1"}},
        // 1 / 0.2 lies a hair below 5: cut toward zero, the update would read 4.
        {"an update whose spacing is the grid's, a hair above 1/5", 5, 0.2, 5, Outcome::Done, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::GridFixture gridFixture = fixtures::globalGrid(c.gridN);
        gridFixture.spacing = c.gridSpacing;
        gridFixture.writeValues = false;
        fixtures::writeGridFile(dir.file("grid.nc"), gridFixture);
        fixtures::GridFixture update;
        update.n = c.updateN;
        update.spacing = c.gridSpacing;
        update.source = "1.01";
        fixtures::writeGridFile(dir.file("u.001"), update);
        fixtures::RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::upgradeGrid(host, record, dir.file("grid.nc"), dir.file("u.001")), c.outcome);
        EXPECT_EQ(host.messages, c.messages);
        if (c.outcome == Outcome::Done) {
            const auto z = fixtures::readShorts(dir.file("grid.nc"), 5);
            const std::size_t columns = 360 * c.gridN + 1;
            const auto index = static_cast<std::size_t>(update.firstRow()) * columns + update.firstCol();
            EXPECT_EQ(z.at(index), update.nodeValue(update.firstRow(), update.firstCol()));
        }
    }
}

}  // namespace

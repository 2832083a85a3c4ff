// The upgrade's own work, in process: the time of one upgradeGrid call on
// GRID and UPDATE, without the start-up of a program, and the copy alone: from
// the moment its path is chosen to its last row written, before the syncs and
// the new version.
//
// usage: bench_upgrade_core GRID UPDATE   (prints both in seconds; exit 1 when not applied)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "grid/Upgrade.hpp"

namespace {

class SilentHost final : public grid::Host {
public:
    void appendLine(std::string_view) override {}
    void replaceLastLine(std::string_view) override {}
    void message(std::string_view text) override { std::fprintf(stderr, "%.*s\n", int(text.size()), text.data()); }
    void errorBox(std::string_view text) override { message(text); }
    void setBusy(bool) override {}
    void processEvents() override {}
    std::optional<std::string> openFile() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: bench_upgrade_core GRID UPDATE\n", stderr);
        return 64;
    }
    SilentHost host;
    grid::GridRecord record;
    try {
        const auto start = std::chrono::steady_clock::now();
        auto copyStart = start, lastRow = start;
        grid::UpgradeSeams seams;
        seams.copyChosen = [&](bool) { copyStart = std::chrono::steady_clock::now(); };
        seams.afterRow = [&](std::uint16_t) { lastRow = std::chrono::steady_clock::now(); };
        const grid::Outcome outcome = grid::upgradeGrid(host, record, argv[1], argv[2], seams);
        const auto end = std::chrono::steady_clock::now();
        if (outcome != grid::Outcome::Done) return 1;
        const std::chrono::duration<double> spent = end - start, copy = lastRow - copyStart;
        std::printf("%.6f %.6f\n", spent.count(), copy.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}

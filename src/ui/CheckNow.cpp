// Check Now, in the menu of "Check for upgrades": the feed check and pull of
// the command line, run beside the window through the same Host as Upgrade.

#include <memory>
#include <string>

#include <QMessageBox>
#include <QPushButton>

#include "grid/Backup.hpp"
#include "grid/CurlFetcher.hpp"
#include "grid/FeedClient.hpp"
#include "platform/ProgramFolder.hpp"
#include "ui/Application.hpp"
#include "ui/MainForm.hpp"
#include "ui/QtHost.hpp"

namespace ui {

namespace {

// The INI file beside the program that holds [HomePage] holds [Feeds] too.
constexpr const char* kProgramName = "talvo-upgrade";

std::string noMirrorText() {
    return "No feed mirror: set Mirror1 in section [Feeds] of " + grid::userFeedConfig() + " or of " +
           platform::programFolder() + "/" + kProgramName + ".INI";
}

std::string askText(const std::string& gridPath, const grid::FeedCheck& check) {
    const std::size_t count = check.missing.size();
    return "Download " + std::string(count == 1 ? "the update" : "the " + std::to_string(count) + " updates") +
           " listed above from " + check.mirror + " and apply " + (count == 1 ? "it" : "them") + " to " + gridPath +
           "?";
}

}  // namespace

void TMainFrm::CheckNow1Click() {
    runCommand([this] {
        const std::string gridPath = checkedGridPath();
        grid::FeedOptions options = feedOptions ? feedOptions() : grid::FeedOptions{};
        if (options.mirrors.empty()) options.mirrors = grid::configuredMirrors(kProgramName);
        if (options.mirrors.empty()) {
            m_host->message(noMirrorText());
            return;
        }
        std::unique_ptr<grid::Fetcher> network;
        if (!options.fetcher) {
            network = std::make_unique<grid::CurlFetcher>();
            options.fetcher = network.get();
        }
        grid::FeedCheck check;
        offThread([&](grid::Host& host) {
            // The window's record is the grid Browse accepted: a check leaves it as it is.
            grid::GridRecord record;
            check = grid::checkForUpdates(host, record, gridPath, options);
        });
        if (check.outcome != grid::Outcome::Done || check.missing.empty()) return;

        QMessageBox ask(QMessageBox::Question, kApplicationTitle, QString::fromStdString(askText(gridPath, check)),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.button(QMessageBox::Yes)->setText("&Download and Apply");
        ask.button(QMessageBox::No)->setText("&Not Now");
        ask.setDefaultButton(QMessageBox::Yes);
        if (m_dialogs.exec(ask) != QMessageBox::Yes || !confirmWithoutBackup(gridPath)) return;
        options.backup = KeepBackups1->isChecked();
        offThread([&](grid::Host& host) {
            if (grid::pullChecked(host, m_grid, gridPath, check, options) != grid::Outcome::Done || !options.backup)
                return;
            for (const grid::FeedEntry& entry : check.missing)
                host.appendLine(grid::backupPath(gridPath, entry.number) +
                                " keeps what the update replaced: Undo Upgrade takes it back");
        });
    });
}

}  // namespace ui

// talvo-grid: the grid commands of the desktop program, from a shell.

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "netcdf/RunTime.hpp"
#include "platform/Console.hpp"
#include "platform/TempFiles.hpp"
#include "VersionBlock.h"

namespace {

// Goes to stderr after a usage error and to stdout ahead of kHelp, so it has to make sense on its
// own and end with a line break.
constexpr const char* kUsage =
    "usage: talvo-grid info GRID\n"
    "       talvo-grid describe [--json] [--trusted-key KEY]... FILE...\n"
    "       talvo-grid upgrade [--pending] [--backup] [--dry-run] [--verify]\n"
    "                          [--require-signature] [--trusted-key KEY]... GRID UPDATE...\n"
    "       talvo-grid undo [--dry-run] [--without-history] GRID BACKUP...\n"
    "       talvo-grid history [--json] GRID\n"
    "       talvo-grid check [--feed URL]... [--trusted-key KEY]... GRID\n"
    "       talvo-grid pull [--backup] [--dry-run] [--feed URL]...\n"
    "                       [--trusted-key KEY]... GRID\n"
    "       talvo-grid convert SOURCE NUMBER\n"
    "       talvo-grid publish [--feed-version N] [--expires DAYS] DIR\n"
    "       talvo-grid map GRID [UPDATE...] -o PNG [--width W]\n"
    "       talvo-grid sample DIR\n";

// Continues kUsage: its first line is one more usage line, indented to line up with those, so the
// two are printed together and in that order.
constexpr const char* kHelp =
    "       talvo-grid --help | --version\n"
    "\n"
    "Brings a copy of the TALVO One Minute Grid up to date with numbered updates.\n"
    "\n"
    "Commands:\n"
    "  info      check that GRID has the grid layout and print its version\n"
    "  describe  tell what each grid, update or source FILE is and where it lies\n"
    "  upgrade   apply each UPDATE to GRID in place, in the order given (no backup\n"
    "            unless --backup)\n"
    "  undo      take updates back from their backups, newest first: GRID becomes\n"
    "            byte for byte what it was before them\n"
    "  history   what was done to GRID, when, from which file, signed by whom, and\n"
    "            which backup can take its latest upgrade back (GRID.history)\n"
    "  check     fetch the signed feed from the first mirror that has a current\n"
    "            one and list the updates GRID lacks (status 0 up to date, 1 updates\n"
    "            waiting, 2 error); writes nothing but the feed version accepted\n"
    "  pull      the same, then fetch those updates into GRID.updates, check each\n"
    "            against the feed's size and SHA-256, and apply them as\n"
    "            upgrade --pending does\n"
    "  convert   build update file NUMBER beside the floating-point grid SOURCE:\n"
    "            SOURCE's extension replaced by NUMBER, three digits or more,\n"
    "            and its checksum file NUMBER's name + .sha256\n"
    "  publish   write DIR/feed.txt, the feed of the update files in DIR, for the\n"
    "            maintainers to sign with minisign -Sm DIR/feed.txt\n"
    "  map       draw GRID as a PNG picture with each UPDATE's window outlined\n"
    "  sample    write a demonstration grid and two source windows into DIR\n"
    "\n"
    "Options:\n"
    "  --pending   upgrade: skip UPDATEs already applied, check all the rest, then\n"
    "              apply them in version order; any refusal comes before anything\n"
    "              is written\n"
    "  --feed URL  check, pull: a mirror, the URL of the folder that holds feed.txt,\n"
    "              its signature feed.txt.minisig and the updates (may be given more\n"
    "              than once; in place of section [Feeds] of the settings files)\n"
    "  --feed-version N\n"
    "              publish: the feed's version (one more than the feed.txt it\n"
    "              replaces unless given); it must only ever go up\n"
    "  --expires DAYS\n"
    "              publish: the feed expires DAYS days after it is written (90)\n"
    "  --backup    upgrade, pull: first keep each window's old values in\n"
    "              GRID.undo.NNN (two bytes a node of the window), for undo\n"
    "  --dry-run   pull: fetch the feed only, and list what would be fetched;\n"
    "              upgrade, undo: every check, nothing written, the real run's exit\n"
    "              status; upgrade: one line per UPDATE that would be applied\n"
    "  --verify    upgrade: refuse an UPDATE without its checksum file UPDATE.sha256\n"
    "              (one whose bytes do not match it is always refused)\n"
    "  --require-signature\n"
    "              upgrade: refuse an UPDATE without its signature UPDATE.minisig\n"
    "              (one whose signature does not verify, or is not of a trusted\n"
    "              key, is always refused)\n"
    "  --trusted-key KEY\n"
    "              upgrade, describe, check, pull: trust the minisign public key\n"
    "              file KEY too, besides each *.pub in the folder trusted-keys\n"
    "              beside the program (may be given more than once)\n"
    "  --without-history\n"
    "              undo: take each BACKUP back on its own digests, without the\n"
    "              grid's history (for a grid upgraded by an earlier build)\n"
    "  --json      describe: one JSON array, an object per FILE; history: one object\n"
    "  -o PNG      map: the picture to write\n"
    "  --width W   map: its width in pixels (1440), its height W/2\n"
    "  --          ends the options: a file whose name begins with '-' follows it\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the program's name and version and exit\n"
    "\n"
    "Exit status: 0 done, 1 refused, 2 error, 64 usage error.\n"
    "check: 0 up to date, 1 updates waiting, 2 error or refused.\n"
    "Full manual: man talvo-grid\n";

}  // namespace

namespace cli {

// Every outcome but Done counts as refused. Errors do not come this way: they are thrown and get
// their status from the handlers in main.
int exitStatus(grid::Outcome outcome) { return outcome == grid::Outcome::Done ? kExitDone : kExitRefused; }

}  // namespace cli

int main(int argc, char** argv) {
    // The user's own number formats, as the desktop program has them; files
    // are written with '.' whatever this says.
    std::setlocale(LC_ALL, "");
    // Comes before any command runs, so the temporary files that AtomicFile registers later are
    // covered from the moment they are registered.
    platform::installTempFileCleanup();
    platform::prepareConsole();
    // This vector has to outlive the command: args and command below refer to its strings and copy
    // none of them.
    const std::vector<std::string> all = platform::programArguments(argc, argv);
    // A call without a command is a usage error, so the text goes to stderr with kExitUsage, while
    // --help prints to stdout and succeeds. A script can tell the two apart.
    if (all.empty()) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    // Help and version are recognised only as the first argument. Behind a command they go to that
    // command's own parser, so "info --help" ends as an unknown option of info.
    if (all[0] == "--help" || all[0] == "-h") {
        std::printf("%s%s", kUsage, kHelp);
        return cli::kExitDone;
    }
    if (all[0] == "--version") {
        std::printf("talvo-grid (%s) %s\n%s\n", versionblock::kProductName, versionblock::kVersion,
                    versionblock::kLegalCopyright);
        return cli::kExitDone;
    }
    const std::string& command = all[0];
    // With a command and nothing after it, the pointer is one past the end and the length is 0,
    // which is a valid empty range.
    const cli::Args args(all.data() + 1, all.size() - 1);
    // Declared outside the try block so that both handlers can still flush it and report through
    // it.
    cli::ConsoleHost host;
    try {
        // Names are compared exactly, and each branch returns the command's own status. A new
        // command needs a branch here as well as its lines in kUsage and kHelp.
        if (command == "info") return cli::runInfo(host, args);
        if (command == "sample") return cli::runSample(host, args);
        if (command == "upgrade") return cli::runUpgrade(host, args);
        if (command == "convert") return cli::runConvert(host, args);
        if (command == "describe") return cli::runDescribe(host, args);
        if (command == "map") return cli::runMap(host, args);
        if (command == "undo") return cli::runUndo(host, args);
        if (command == "history") return cli::runHistory(host, args);
        if (command == "check") return cli::runCheck(host, args);
        if (command == "pull") return cli::runPull(host, args);
        if (command == "publish") return cli::runPublish(host, args);
        // Thrown inside the try block so that an unknown command takes the same way out as a bad
        // option: message, usage text and kExitUsage.
        throw cli::UsageError("unknown command '" + command + "'");
    } catch (const cli::UsageError& e) {
        // Flushed first, so that lines the command has already handed to the host come before the
        // message.
        host.flush();
        // The messages of parseOptions already begin with the command's name, so a repeated option
        // reads "talvo-grid: map: --width given twice", followed by the usage text.
        std::fprintf(stderr, "talvo-grid: %s\n%s", e.what(), kUsage);
        return cli::kExitUsage;
    } catch (const std::exception& e) {
        // Failures while the command was at work end here, among them the "Cannot write" errors of
        // AtomicFile. The usage text is left out because the command line itself was accepted, and
        // kExitError keeps them apart from a refusal, which is returned as an outcome and not
        // thrown.
        host.flush();
        host.errorBox(netcdf::displayText(e.what()));
        return cli::kExitError;
    }
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/AtomicFile.hpp"
#include "platform/FileSync.hpp"
#include "platform/UserFile.hpp"
#include "support/Fixtures.hpp"

namespace {

using fixtures::TempDir;
using grid::AtomicFile;
using testing::ElementsAre;

std::set<std::string> namesIn(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

void write(const AtomicFile& file, const std::string& text) { platform::writeAt(file.fd(), 0, text.data(), text.size()); }

// The file is whole on the disk, under its own name, before the rename; the
// folder is synced once the name is the target's.
TEST(AtomicFile, syncsBeforeTheRenameAndTheFolderAfter) {
    for (const auto mode : {AtomicFile::Mode::Replace, AtomicFile::Mode::NoReplace}) {
        SCOPED_TRACE(mode == AtomicFile::Mode::Replace ? "Replace" : "NoReplace");
        TempDir dir;
        const std::string target = dir.file("t.bin");
        std::vector<std::string> calls;
        grid::AtomicFileSeams seams;
        seams.syncFile = [&](const std::string& file) {
            calls.push_back("file " + std::filesystem::path(file).filename().string());
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_EQ(fixtures::fileBytes(file), std::vector<char>({'n', 'e', 'w'}));
            return platform::syncFile(file);
        };
        seams.syncFolder = [&](const std::string& folder) {
            calls.push_back("folder");
            EXPECT_EQ(std::filesystem::path(folder), dir.path());
            EXPECT_EQ(namesIn(dir), std::set<std::string>{"t.bin"});
            return platform::syncFolder(folder);
        };
        AtomicFile file(target, "test", seams);
        // ".talvo-test-" then 16 hex digits then ".tmp" (Windows' gtest has no bracket expressions).
        const std::string name = std::filesystem::path(file.path()).filename().string();
        EXPECT_TRUE(name.size() == 32 && name.starts_with(".talvo-test-") && name.ends_with(".tmp") &&
                    name.find_first_not_of("0123456789abcdef", 12) == 28)
            << name;
        write(file, "new");
        file.commit(mode);
        EXPECT_THAT(calls, ElementsAre("file " + std::filesystem::path(file.path()).filename().string(), "folder"));
        EXPECT_EQ(fixtures::fileBytes(target), std::vector<char>({'n', 'e', 'w'}));
    }
}

// NoReplace never puts one file over another (a backup over a backup); the
// refused file is removed with its writer, and the earlier one stays.
TEST(AtomicFile, noReplaceLeavesAnExistingTargetAndRemovesItsOwnFile) {
    TempDir dir;
    const std::string target = dir.file("g.undo.001");
    fixtures::writeBytes(target, {'o', 'l', 'd'});
    {
        AtomicFile file(target, "undo");
        write(file, "new");
        try {
            file.commit(AtomicFile::Mode::NoReplace);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("Cannot write " + target + " : "));
        }
        EXPECT_FALSE(file.committed());
        EXPECT_EQ(namesIn(dir).size(), 2u);
    }
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"g.undo.001"});
    EXPECT_EQ(fixtures::fileBytes(target), std::vector<char>({'o', 'l', 'd'}));

    // A writer given up before its commit leaves nothing.
    { AtomicFile abandoned(dir.file("other"), "undo"); }
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"g.undo.001"});
}

TEST(AtomicFile, reportsAFolderItCannotCreateIn) {
    TempDir dir;
    const std::string target = dir.file("missing/t.bin");
    try {
        AtomicFile file(target, "test");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("Cannot write " + target + " : "));
    }
}

}  // namespace

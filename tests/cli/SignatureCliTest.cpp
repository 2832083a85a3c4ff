/*
 * Runs the built program on an update signed by one of two fresh key pairs, or by none, and checks
 * the exit status, the output and whether the grid was touched. A signature lies beside its update
 * as .minisig, so each test first puts the one it wants there and then starts the program. The
 * tests cover upgrade with keys named on the command line, upgrade with keys in a folder beside
 * the program, and what describe says of a signature. An upgrade that succeeds moves the grid on
 * to 1.01, so the grid must be written anew before the update can be tried again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "support/Signing.hpp"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

class SignatureCli : public testing::Test {
protected:
    // Declared first because the initializers below it all call dir.file().
    fixtures::TempDir dir;
    const std::string grid = dir.file("grid.nc");
    const std::string update = dir.file("w.001");
    const fixtures::KeyPair trusted = fixtures::makeKeyPair(dir.file("trusted"));
    const fixtures::KeyPair other = fixtures::makeKeyPair(dir.file("other"));

    void SetUp() override {
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        fixtures::GridFixture fixture;
        fixture.n = 4;
        fixture.source = "1.01";
        fixtures::writeGridFile(update, fixture);
    }
};

TEST_F(SignatureCli, upgradeRunsTable) {
    struct Case {
        const char* name;
        // Points at a key pair of the fixture, which outlives the table.
        const fixtures::KeyPair* signer;  // nothing: unsigned
        std::vector<std::string> options;
        int status;
        std::string out;  // the first stdout line
        std::string err;  // how stderr begins
    };
    // An unsigned update is applied unless --require-signature is given, but one signed by an
    // unknown key is refused either way. The second case also covers both spellings of the option,
    // with a blank and with an equals sign, and shows that one matching key among several is
    // enough.
    const Case cases[] = {
        {"trusted", &trusted, {"--trusted-key", trusted.pub}, 0, update + " is signed by key ID " + trusted.id, ""},
        {"one of two keys", &trusted, {"--trusted-key", other.pub, "--trusted-key=" + trusted.pub}, 0,
         update + " is signed by key ID " + trusted.id, ""},
        {"dry run", &trusted, {"--dry-run", "--trusted-key", trusted.pub}, 0,
         update + " is signed by key ID " + trusted.id, ""},
        {"untrusted", &other, {"--trusted-key", trusted.pub}, 1, update,
         "Update not applied: " + update + ".minisig is signed by key ID " + other.id + ", which is not a trusted key"},
        {"untrusted, pending", &other, {"--pending"}, 1, update, "Update not applied: "},
        {"unsigned", nullptr, {}, 0, update + " is not signed", ""},
        {"unsigned, required", nullptr, {"--require-signature", "--dry-run"}, 1, update,
         "Update not applied: it is not signed: there is no " + update + ".minisig"},
        {"a key that is not there", &trusted, {"--trusted-key", dir.file("none.pub")}, 2, update,
         "Cannot read trusted key " + dir.file("none.pub")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the unsigned cases would find the signature of the case before them.
        std::filesystem::remove(update + ".minisig");
        if (c.signer) fixtures::signFile(*c.signer, update);
        const auto before = fixtures::fileBytes(grid);
        auto args = c.options;
        // The command goes in front, so args[1] is the first option, or the grid when there are
        // none. The test for a dry run further down relies on that.
        args.insert(args.begin(), "upgrade");
        args.push_back(grid);
        args.push_back(update);
        const auto r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.out);
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_THAT(r.err, StartsWith(c.err));
        // Looks for --dry-run only as the first option. The case that gives it second, after
        // --require-signature, ends with status 1 and so counts as not written anyway.
        const bool written = c.status == 0 && args[1] != "--dry-run";
        if (written) {
            // Puts the grid back to 1.00, or the next case would be refused for its version and
            // not for its signature.
            fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        } else {
            EXPECT_EQ(fixtures::fileBytes(grid), before);
        }
    }
}

// The keys a maintainer installs beside the program are trusted without being named.
TEST_F(SignatureCli, trustsTheKeysBesideTheProgram) {
    const std::filesystem::path program(TALVO_GRID_EXE);
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin / "trusted-keys");
    // The program is copied so that a trusted-keys folder can stand beside it without touching the
    // build tree. The key is stored there under another name, so it is found by its place and not
    // by what it is called.
    std::filesystem::copy_file(program, bin / program.filename());
    std::filesystem::copy_file(trusted.pub, bin / "trusted-keys" / "maintainer.pub");
    fixtures::signFile(trusted, update);
    const auto r = fixtures::runProgram((bin / program.filename()).string(), {"upgrade", grid, update});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith(update + " is signed by key ID " + trusted.id + "\n"));
    // The program in the build tree has no such folder: the same update is not trusted there.
    fixtures::writeGridFile(grid, fixtures::globalGrid(4));
    // The grid was just rewritten at 1.00, so the version fits and status 1 comes from the
    // signature alone.
    EXPECT_EQ(run({"upgrade", grid, update}).status, 1);
}

TEST_F(SignatureCli, describeReportsTheSignature) {
    // The last argument asks for the legacy form, which describe shows as "(legacy form)" in text
    // and as "prehashed": false in JSON.
    fixtures::signFile(trusted, update, true);
    // The signature file is named as an input too: it must be skipped with a note and leave the
    // status at 0.
    const auto text = run({"describe", "--trusted-key", trusted.pub, update, update + ".minisig"});
    EXPECT_EQ(text.status, 0);
    EXPECT_THAT(text.out, HasSubstr("\n  signature: key ID " + trusted.id + " (legacy form), trusted comment \""));
    EXPECT_THAT(text.out, HasSubstr("\", verified, trusted key\n"));
    EXPECT_THAT(text.out, HasSubstr(update + ".minisig skipped: a signature file\n"));

    // No key is given here, so nothing can be verified: "verified" is null, which is not the same
    // as a signature that failed.
    const auto json = run({"describe", "--json", update});
    EXPECT_THAT(json.out, HasSubstr("\"signature\": {\"key_id\": \"" + trusted.id + "\", \"prehashed\": false, "
                                    "\"trusted_comment\": \"timestamp:"));
    EXPECT_THAT(json.out, HasSubstr("\"trusted\": false, \"verified\": null}"));

    // A single byte with no line end is no signature. The JSON must then carry an error in place
    // of the key ID.
    fixtures::writeBytes(update + ".minisig", {'x'});
    EXPECT_THAT(run({"describe", "--json", update}).out,
                HasSubstr("\"signature\": {\"error\": \"its untrusted comment line is unended or too long\"}"));
    EXPECT_EQ(run({"describe", "--trusted-key"}).status, 64);
}

}  // namespace

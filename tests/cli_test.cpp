// The orevane executable as a user runs it: streams, exit status, the folder
// it reads its data from, and the fresh seed of every run.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "commandline.h"
#include "program.h"

namespace {

// The log line that names the folder the program moves into.
std::string folderLine(const program::fs::path& folder) {
    std::ostringstream line;
    // Streaming a boost path instead of its string adds the surrounding quotes and puts an
    // ampersand before a quote or ampersand in the name, so the expected line also fits folders
    // with odd names.
    line << "setting working directory to " << boost::filesystem::path(folder.string()) << "\n";
    return line.str();
}

std::string startLines(const program::Folder& folder) {
    return "orevane 0.2\n" + folderLine(folder.bin);
}

}  // namespace

TEST(Cli, HelpFromAnotherFolderGoesToStandardError) {
    std::string help;
    {
        CapturedStream err(std::cerr);
        parseWords({"--help"});
        help = err.text();
    }
    program::Folder folder;
    // setup.csv is not put into the folder, so in the second list help has to win over --print
    // before that file is needed.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                          {"--ga", "--print", "setup.csv", "--help", "-m", "0.5", "word"}}) {
        program::Outcome r = program::run(folder, args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, startLines(folder) + help);
    }
}

TEST(Cli, BadCommandLinesEndWithTheLibraryMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {"-p"},
        {"--p"},
        {"--iterations", "1", "--iterations", "2"},
        {"--help=1"},
        {"--iterations", "x", "--help"},
        {"--mutation", "nan"},
    };
    program::Folder folder;
    for (const std::vector<std::string>& args : cases) {
        std::string message = parseFailure(args);
        // Without a message there is nothing to compare, so the test stops before the program is
        // started on these words.
        ASSERT_NE(message, "") << ::testing::PrintToString(args);
        program::Outcome r = program::run(folder, args);
        EXPECT_TRUE(r.exited) << ::testing::PrintToString(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, startLines(folder) + "orevane: " + message + "\n");
    }
}

TEST(Cli, FailedLoadingEndsWithStatusOneAndNoOutput) {
    program::Folder folder;
    folder.copyExample({"sites.txt", "mira.dot"});
    program::Outcome r = program::run(folder, {"-i", "no-such-inventory.txt", "--iterations", "1"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The newline in the pattern ties the match to the start of a line, and rfind takes the last
    // such line, so log output before it does not matter. Adding 1 below drops that newline again.
    std::size_t last = r.err.rfind("\norevane: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_EQ(
        r.err.substr(last + 1),
        "orevane: Loading no-such-inventory.txt inventory: could not open file no-such-inventory.txt (looked "
        "for in " +
            folder.bin.string() + "): No such file or directory\n");
}

TEST(Cli, FolderNameIsLoggedWithAmpersandEscapes) {
    program::Folder folder(OREVANE_BINARY, "R&D \"lab\"");
    program::Outcome r = program::run(folder, {"--help"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The escaped name is written out by hand, not built by folderLine, so the quoting itself is
    // tested: R&D "lab" has to become R&&D &"lab&".
    std::string expected =
        "orevane 0.2\nsetting working directory to \"" + folder.root.string() + "/R&&D &\"lab&\"\"\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
}

TEST(Cli, RelativeNamesResolveInTheExecutableFolder) {
    program::Folder folder;
    folder.copyExample({"sites.txt", "mira.dot"});
    // The rows go in with 205 first and have to come out with 101 first, so the printed order
    // cannot simply be the order of the file.
    folder.write("example-setup.txt", "205,R1\n101,M3\n");
    program::Outcome r = program::run(folder, {"--print", "example-setup.txt"});
    EXPECT_EQ(r.err.substr(0, startLines(folder).size()), startLines(folder));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("101,M3\n205,R1\n# Miranium: ", 0), 0u) << r.out;
}

TEST(Cli, EveryRunIsSeededAfresh) {
    program::Folder folder;
    folder.copyExample({"sites.txt", "mira.dot", "inventory.txt"});
    // Both runs get the same folder and arguments, so their opening lines match and the difference
    // asked for at the end has to come from later output.
    const std::vector<std::string> args{"--iterations", "3", "--population", "20"};
    program::Outcome first = program::run(folder, args);
    program::Outcome second = program::run(folder, args);
    ASSERT_TRUE(first.exited && second.exited);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(first.err.find("iteration: 3/3 "), std::string::npos) << first.err;
    EXPECT_NE(first.err, second.err) << "two runs made the same progress";
}

// The orevane executable as a user runs it: streams, exit status, the folder
// it reads its data from, and the fresh seed of every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commandline.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    bool exited = false;   // ended by exit, not by a signal
    int status = -1;       // exit status when `exited`
    std::string out, err;  // standard output and standard error
};

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "orevane-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `binary` with `args` in folder `cwd`, its standard output and error
// going to files in `logs`; returns the child's process id.
pid_t start(const fs::path& binary, const std::vector<std::string>& args, const fs::path& cwd,
            const fs::path& logs) {
    std::vector<std::string> words{binary.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string outName = (logs / "stdout").string(), errName = (logs / "stderr").string();

    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

RunResult finish(pid_t child, const fs::path& logs) {
    RunResult result;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    }
    result.out = fileText(logs / "stdout");
    result.err = fileText(logs / "stderr");
    return result;
}

// Runs the program to its end from folder `cwd`.
RunResult run(const fs::path& binary, const std::vector<std::string>& args, const fs::path& cwd) {
    TempFolder logs;
    return finish(start(binary, args, cwd, logs.path), logs.path);
}

const fs::path Binary = OREVANE_BINARY;

// The log line that names the folder the program moves into.
std::string folderLine(const fs::path& folder) {
    std::ostringstream line;
    line << "setting working directory to " << boost::filesystem::path(folder.string()) << "\n";
    return line.str();
}

std::string startLines(const fs::path& folder) {
    return "orevane 0.2\n" + folderLine(folder);
}

// Copies the program and its data files into `folder`.
void install(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(Binary, folder / "orevane");
    fs::permissions(folder / "orevane", fs::perms::owner_all);
    for (const char* data : {"sites.txt", "mira.dot", "inventory.txt"})
        fs::copy_file(fs::path(OREVANE_DATA_DIR) / data, folder / data);
}

// The message of a mode whose module has not landed yet, or empty.
std::string missingModule(const RunResult& r) {
    std::size_t at = r.err.find(" is not built yet");
    if (at == std::string::npos) return "";
    std::size_t begin = r.err.rfind("orevane: ", at) + std::string("orevane: ").size();
    return r.err.substr(begin, at - begin) + " is not built yet";
}

}  // namespace

TEST(Cli, HelpFromAnotherFolderGoesToStandardError) {
    std::string help;
    {
        CapturedStream err(std::cerr);
        parseWords({"--help"});
        help = err.text();
    }
    TempFolder elsewhere;
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                          {"--ga", "--print", "setup.csv", "--help", "-m", "0.5", "word"}}) {
        RunResult r = run(Binary, args, elsewhere.path);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, startLines(Binary.parent_path()) + help);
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
    TempFolder elsewhere;
    for (const std::vector<std::string>& args : cases) {
        std::string message = parseFailure(args);
        ASSERT_NE(message, "") << ::testing::PrintToString(args);
        RunResult r = run(Binary, args, elsewhere.path);
        EXPECT_TRUE(r.exited) << ::testing::PrintToString(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, startLines(Binary.parent_path()) + "orevane: " + message + "\n");
    }
}

TEST(Cli, FailedLoadingEndsWithStatusOneAndNoOutput) {
    TempFolder elsewhere;
    RunResult r = run(Binary, {"-i", "no-such-inventory.txt", "--iterations", "1"}, elsewhere.path);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::size_t last = r.err.rfind("\norevane: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', last + 1), r.err.size() - 1) << "the failure is the last line: " << r.err;
    if (missingModule(r).empty()) {
        EXPECT_EQ(
            r.err.substr(last + 1),
            "orevane: Loading no-such-inventory.txt inventory: could not open file no-such-inventory.txt\n");
    }
}

TEST(Cli, FolderNameIsLoggedWithAmpersandEscapes) {
    TempFolder root;
    fs::path folder = root.path / "R&D \"lab\"";
    install(folder);
    RunResult r = run(folder / "orevane", {"--help"}, root.path);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::string expected =
        "orevane 0.2\nsetting working directory to \"" + root.path.string() + "/R&&D &\"lab&\"\"\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
}

TEST(Cli, RelativeNamesResolveInTheExecutableFolder) {
    TempFolder root;
    fs::path folder = root.path / "bin";
    install(folder);
    std::ofstream(folder / "example-setup.txt") << "205,R1\n101,M3\n";
    fs::path elsewhere = root.path / "elsewhere";
    fs::create_directory(elsewhere);

    RunResult r = run(folder / "orevane", {"--print", "example-setup.txt"}, elsewhere);
    EXPECT_EQ(r.err.substr(0, startLines(folder).size()), startLines(folder));
    if (std::string missing = missingModule(r); !missing.empty()) GTEST_SKIP() << "print mode: " << missing;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("101,M3\n205,R1\n# Miranium: ", 0), 0u) << r.out;
}

TEST(Cli, EveryRunIsSeededAfresh) {
    TempFolder elsewhere;
    const std::vector<std::string> args{"--iterations", "3", "--population", "20"};
    RunResult first = run(Binary, args, elsewhere.path);
    if (std::string missing = missingModule(first); !missing.empty())
        GTEST_SKIP() << "the search: " << missing;
    RunResult second = run(Binary, args, elsewhere.path);
    ASSERT_TRUE(first.exited && second.exited);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(first.err.find("iteration: 3/3 "), std::string::npos) << first.err;
    EXPECT_NE(first.err, second.err) << "two runs made the same progress";
}

TEST(Cli, CtrlCEndsTheSearchWithItsReport) {
    TempFolder logs, elsewhere;
    pid_t child =
        start(Binary, {"--iterations", "1000000", "--population", "200"}, elsewhere.path, logs.path);
    std::string err;
    for (int wait = 0; wait < 3000 && err.find("iteration: 2/") == std::string::npos; ++wait) {
        siginfo_t ended = {};
        if (waitid(P_PID, child, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            break;  // ended early: judged below
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        err = fileText(logs.path / "stderr");
    }
    if (std::string::npos == err.find("iteration: 2/")) {
        kill(child, SIGKILL);
        RunResult r = finish(child, logs.path);
        if (std::string missing = missingModule(r); !missing.empty())
            GTEST_SKIP() << "the search: " << missing;
        FAIL() << "no progress within 30 s: " << r.err;
    }
    kill(child, SIGINT);
    RunResult r = finish(child, logs.path);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("# Storage:  "), std::string::npos) << r.out;
}

// Ctrl-C through the real program, for both searches: one interrupt during a
// search or before its first iteration ends it with a full report and status
// 0; a second interrupt, or one during loading, ends the process at once by
// the signal's default action. In `orevane | orevane-map` the drawer waits
// for the search's report and draws it. The tests follow the program's state (its log
// and whether it has a SIGINT handler registered), never the clock; timeouts
// are failure guards only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "program.h"

namespace {

struct Search {
    const char* name;
    std::vector<std::string> args;  // selects the search
    std::string progress;           // start of a progress line
    std::string second;             // start of the second progress line
    bool endsWithEmptyLine;         // an interrupted run ends its log with an empty line
    bool slowStart;                 // a large population keeps it from its first iteration
};

const Search Searches[] = {
    {"hill climbing", {}, "iteration: ", "iteration: 2/", true, true},
    {"genetic algorithm", {"--ga"}, "iteration ", "iteration 2 ", false, true},
    {"annealing", {"--anneal"}, "iteration: ", "iteration: 2/", true, false},
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void installExample(const program::Folder& folder) {
    folder.copyExample({"sites.txt", "mira.dot", "inventory.txt"});
}

// Lines of `text`, each without its line feed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

bool isProgress(const std::string& line, const Search& search) {
    return line.rfind(search.progress, 0) == 0;
}

// The report is complete and reads back in print mode as the same setup and
// totals.
void expectFullReport(const program::Folder& folder, const std::string& report) {
    ASSERT_NE(report.find("# Miranium: "), std::string::npos) << report;
    ASSERT_NE(report.find("# Revenue:  "), std::string::npos) << report;
    // The last line is the whole storage line: at least six places (more
    // once a long run's storage passes 999999), then the line end.
    const std::size_t storage = report.rfind("# Storage:  ");
    ASSERT_NE(storage, std::string::npos) << report;
    const std::string figure = report.substr(storage + std::string("# Storage:  ").size());
    ASSERT_GE(figure.size(), 7u) << report;
    EXPECT_EQ(figure.find_first_not_of(" 0123456789"), figure.size() - 1) << report;
    EXPECT_EQ(figure.back(), '\n') << report;
    folder.write("report.txt", report);
    const program::Outcome again = program::run(folder, {"--print", "report.txt"});
    ASSERT_TRUE(again.exited && again.status == 0) << again.err;
    EXPECT_EQ(again.out, report);
}

// After the interrupt the log holds no progress line beyond the last one
// before it: hill climbing and annealing end their log with one empty line,
// the genetic algorithm with the progress line itself (or a "re-seeding"
// line).
void expectLogEnd(const std::string& err, const Search& search, bool progressExpected) {
    std::vector<std::string> log = lines(err);
    ASSERT_FALSE(log.empty());
    if (search.endsWithEmptyLine) {
        ASSERT_EQ(err.substr(err.size() - 2), "\n\n") << err;
        log.pop_back();  // the empty line
    }
    int progress = 0;
    for (const std::string& line : log) progress += isProgress(line, search);
    if (!progressExpected) {
        EXPECT_EQ(progress, 0) << err;
        EXPECT_EQ(log.back().rfind("Loaded ", 0), 0u) << err;
        return;
    }
    EXPECT_GT(progress, 0) << err;
    EXPECT_TRUE(isProgress(log.back(), search) || log.back() == "re-seeding") << err;
}

}  // namespace

TEST(Interrupt, DuringTheSearchTheReportFollows) {
    for (const Search& search : Searches) {
        SCOPED_TRACE(search.name);
        program::Folder folder;
        installExample(folder);
        const pid_t child =
            program::start(folder, with(search.args, {"--iterations", "4000000", "--population", "100"}));
        const bool running = program::awaitState(child, [&] { return program::logHas(folder, search.second); });
        if (running) kill(child, SIGINT);
        const program::Outcome r = program::finish(folder, child);
        ASSERT_TRUE(running) << "no second progress line: " << r.err;
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        expectLogEnd(r.err, search, true);
        expectFullReport(folder, r.out);
    }
}

// The handler is armed after the inventory is loaded and before the start
// population is built; a large population keeps the search there long enough
// for the interrupt to arrive before the first iteration. Should the first
// progress line come first all the same, the run is repeated with a larger
// population.
TEST(Interrupt, BeforeTheFirstIterationTheReportFollowsWithoutProgress) {
    for (const Search& search : Searches) {
        SCOPED_TRACE(search.name);
        if (!search.slowStart) continue;  // annealing starts from a few setups whatever the population
        bool tested = false;
        for (int population = 20000; !tested && population <= 320000; population *= 4) {
            program::Folder folder;
            installExample(folder);
            const pid_t child = program::start(
                folder, with(search.args, {"--iterations", "5", "--population", std::to_string(population)}));
            const bool armed = program::awaitState(child, [&] { return program::catchesInterrupt(child); });
            const bool early = armed && !program::logHas(folder, search.progress);
            kill(child, early ? SIGINT : SIGKILL);
            const program::Outcome r = program::finish(folder, child);
            ASSERT_TRUE(armed) << "the handler was never registered: " << r.err;
            if (!early) continue;
            ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
            EXPECT_EQ(r.status, 0) << r.err;
            if (r.err.find(search.progress) != std::string::npos) continue;  // arrived in the first iteration
            expectLogEnd(r.err, search, false);
            expectFullReport(folder, r.out);
            tested = true;
        }
        EXPECT_TRUE(tested) << "every start population was built before the interrupt arrived";
    }
}

// The first interrupt resets SIGINT to its default action when it is
// delivered; the second, sent once the program no longer catches the signal,
// ends it by that signal while the iteration under way is still running.
TEST(Interrupt, SecondOneEndsTheProcessAtOnce) {
    for (const Search& search : Searches) {
        SCOPED_TRACE(search.name);
        bool tested = false;
        for (int population = 5000; !tested && population <= 80000; population *= 4) {
            program::Folder folder;
            installExample(folder);
            const pid_t child = program::start(
                folder,
                with(search.args, {"--iterations", "1000000", "--population", std::to_string(population)}));
            const bool running =
                program::awaitState(child, [&] { return program::logHas(folder, search.progress); });
            bool reset = false;
            if (running) {
                kill(child, SIGINT);
                reset = program::awaitState(child, [&] { return !program::catchesInterrupt(child); });
                if (reset) kill(child, SIGINT);
            }
            const program::Outcome r = program::finish(folder, child);
            ASSERT_TRUE(running) << "no progress line: " << r.err;
            // The iteration ended before the second interrupt (the process
            // exited, or the signal caught it writing its report): larger
            // population.
            if (!reset || r.exited || !r.out.empty()) continue;
            EXPECT_EQ(r.signal, SIGINT) << r.err;
            tested = true;
        }
        EXPECT_TRUE(tested) << "every iteration ended before the second interrupt arrived";
    }
}

// A site table of many sites and a graph whose every line names the last of
// them keep the site loader busy (each line looks its sites up from the
// start), so the interrupt arrives while the program loads.
TEST(Interrupt, DuringLoadingTheDefaultActionEndsTheProcess) {
    const int sites = 20000;
    std::string table, graph;
    for (int i = 1; i <= sites; ++i) table += std::to_string(i) + ",A,S,x,0\n";
    const std::string last = std::to_string(sites) + " -- " + std::to_string(sites) + "\n";
    for (int i = 0; i < 100000; ++i) graph += last;

    program::Folder folder;
    folder.write("sites.txt", table);
    folder.write("mira.dot", graph);
    folder.write("inventory.txt", "M1,5\n");
    const pid_t child = program::start(folder, {"--iterations", "1"});
    const bool started =
        program::awaitState(child, [&] { return program::logHas(folder, "setting working"); });
    const bool loading = started && !program::catchesInterrupt(child) && !program::logHas(folder, "Loaded ");
    if (loading) kill(child, SIGINT);
    const program::Outcome r = program::finish(folder, child);
    ASSERT_TRUE(started) << r.err;
    ASSERT_TRUE(loading) << "loading ended before the interrupt could be sent: " << r.err;
    EXPECT_FALSE(r.exited) << r.err;
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Loaded "), std::string::npos) << r.err;
}

namespace {

// Starts `binary` with `args` in `cwd`, its standard input and output on the
// given descriptors and its standard error into `errFile`, in the process
// group `group` (0: a new group led by the child).
pid_t startInGroup(const program::fs::path& binary, const std::vector<std::string>& args,
                   const program::fs::path& cwd, int in, int out, const program::fs::path& errFile,
                   pid_t group) {
    std::vector<std::string> words{binary.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string errName = errFile.string(), dir = cwd.string();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        setpgid(0, group);
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(child, group);  // also here, so the group exists before the next child joins it
    return child;
}

}  // namespace

// Ctrl-C in `orevane | orevane-map` reaches both: orevane completes its
// iteration and writes its best setup, and the drawer reads it to the end and
// draws it. The test stands between the two as a `tee` would, keeping what
// orevane wrote, so the drawing can be compared with one of that report.
TEST(Interrupt, InAPipelineTheDrawingOfTheBestSetupFollows) {
    program::Folder folder;
    installExample(folder);
    const program::fs::path drawer = folder.bin / "orevane-map";
    program::fs::copy_file(OREVANE_MAP_BINARY, drawer);
    int fromSearch[2], toDrawer[2];
    ASSERT_EQ(pipe2(fromSearch, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(toDrawer, O_CLOEXEC), 0);
    const int drawing =
        open((folder.root / "drawing.dot").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(drawing, 0);
    const pid_t search = startInGroup(folder.program, {"--iterations", "4000000", "--population", "100"},
                                      folder.root, nothing, fromSearch[1], folder.root / "search.err", 0);
    const pid_t map =
        startInGroup(drawer, {}, folder.root, toDrawer[0], drawing, folder.root / "map.err", search);
    close(fromSearch[1]);
    close(toDrawer[0]);
    close(drawing);
    close(nothing);

    // Both catch SIGINT once the search is under way and the drawer reads its
    // input (the guard is shorter than the usual one: a drawer that never
    // catches the signal fails here, not after ten minutes).
    const bool running = program::awaitState(
        search,
        [&] {
            return program::catchesInterrupt(search) && program::catchesInterrupt(map) &&
                   program::readText(folder.root / "search.err").find("iteration: 2/") != std::string::npos;
        },
        60);
    kill(-search, running ? SIGINT : SIGKILL);
    // The report, passed on as it comes.
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = read(fromSearch[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
        ASSERT_EQ(write(toDrawer[1], buffer, static_cast<std::size_t>(got)), got);
    }
    close(fromSearch[0]);
    close(toDrawer[1]);
    int searchStatus = 0, mapStatus = 0;
    waitpid(search, &searchStatus, 0);
    waitpid(map, &mapStatus, 0);
    ASSERT_TRUE(running) << program::readText(folder.root / "search.err");
    ASSERT_TRUE(WIFEXITED(searchStatus) && WEXITSTATUS(searchStatus) == 0) << searchStatus;
    ASSERT_TRUE(WIFEXITED(mapStatus) && WEXITSTATUS(mapStatus) == 0)
        << mapStatus << "\n"
        << program::readText(folder.root / "map.err");
    expectFullReport(folder, report);

    program::writeText(folder.root / "report.txt", report);
    program::Folder again(OREVANE_MAP_BINARY);
    installExample(again);
    const program::Outcome expected = program::run(again, {(folder.root / "report.txt").string()});
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(program::readText(folder.root / "drawing.dot"), expected.out);
}

// A time budget ends every search as an interrupt does, at the first progress
// line after it is spent, with a full report and status 0; the log ends with
// that progress line (or a "re-seeding" line), with no empty line.
TEST(Budget, EndsEverySearchWithTheReport) {
    for (const Search& search : Searches) {
        SCOPED_TRACE(search.name);
        program::Folder folder;
        installExample(folder);
        const program::Outcome r = program::run(
            folder, with(search.args, {"--iterations", "100000000", "--population", "100", "--budget", "0.2"}));
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> log = lines(r.err);
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(isProgress(log.back(), search) || log.back() == "re-seeding") << r.err;
        expectFullReport(folder, r.out);
    }
}

// The built program as a player runs it, for integration tests: a scratch
// folder holding a copy of the executable beside its data files, runs with
// captured standard output, standard error and exit status, and helpers for
// runs that a test interrupts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace program {

namespace fs = std::filesystem;

// How a run ended and what it wrote.
struct Outcome {
    bool exited = false;    // ended through exit, not by a signal
    int status = -1;        // exit status when `exited`
    int signal = 0;         // the signal that ended it otherwise
    bool guardHit = false;  // killed by the test's failure guard
    std::string out;        // standard output
    std::string err;        // standard error
};

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("could not write " + file.string());
}

// A fresh folder `root` with the program (by default orevane) in `root`/bin,
// removed with the record. The program reads its data files from its own
// folder, `bin`; runs start in `root`, another folder than the program's.
struct Folder {
    fs::path root;
    fs::path bin;
    fs::path program;
    // `binFolder` names the program's folder inside `root`.
    explicit Folder(const fs::path& binary = OREVANE_BINARY, const std::string& binFolder = "bin") {
        std::string pattern = (fs::temp_directory_path() / "orevane-run-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        bin = root / binFolder;
        fs::create_directory(bin);
        // A hard link is enough for the program to see `bin` as its folder;
        // copy where the temporary folder lies on another file system.
        program = bin / binary.filename();
        std::error_code linkFailed;
        fs::create_hard_link(binary, program, linkFailed);
        if (linkFailed) fs::copy_file(binary, program);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Writes the file `name` beside the program.
    void write(const std::string& name, const std::string& text) const { writeText(bin / name, text); }
    // Copies the named files of the bundled example data beside the program.
    void copyExample(std::initializer_list<const char*> names) const {
        for (const char* name : names)
            fs::copy_file(fs::path(OREVANE_DATA_DIR) / name, bin / name,
                          fs::copy_options::overwrite_existing);
    }
    fs::path outFile() const { return root / "stdout"; }
    fs::path errFile() const { return root / "stderr"; }
};

// Where a run's standard output goes.
enum class StandardOutput {
    File,    // the folder's file, read back by `finish`
    Full,    // /dev/full: every write fails for want of space
    Closed,  // no standard output at all
    Broken,  // a pipe whose reading end is closed
};

// How a run is started besides its arguments.
struct Launch {
    StandardOutput out = StandardOutput::File;
    std::size_t addressSpace = 0;  // bytes of virtual memory the run may use (0: no limit)
};

// Starts the program of `folder` with `args`, standard input from /dev/null
// and the two output streams into the folder's files (or as `how` says).
// SIGINT and SIGPIPE start with their default actions and SIGINT unblocked,
// whatever the test runner's own dispositions.
inline pid_t start(const Folder& folder, const std::vector<std::string>& args, const Launch& how = {}) {
    std::vector<std::string> words{folder.program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string outName = folder.outFile().string(), errName = folder.errFile().string();
    const std::string cwd = folder.root.string();

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(how.out == StandardOutput::Full ? "/dev/full" : outName.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (how.out == StandardOutput::Closed) close(1);
        int broken[2];
        if (how.out == StandardOutput::Broken) {
            if (pipe(broken) != 0) _exit(127);
            close(broken[0]);
            dup2(broken[1], 1);
            close(broken[1]);
        }
        if (how.addressSpace) {
            const rlimit limit = {how.addressSpace, how.addressSpace};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// True once the child has ended (it is left to be reaped by `finish`).
inline bool ended(pid_t child) {
    siginfo_t info = {};
    return waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Waits for the child to end; after `guardSeconds` (a failure guard, never a
// timed expectation) it is killed and the outcome says so.
inline Outcome finish(const Folder& folder, pid_t child, int guardSeconds = 600) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (!ended(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended(child)) {
        kill(child, SIGKILL);
        outcome.guardHit = true;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    outcome.out = readText(folder.outFile());
    outcome.err = readText(folder.errFile());
    return outcome;
}

// Runs the program of `folder` with `args` to its end.
inline Outcome run(const Folder& folder, const std::vector<std::string>& args, int guardSeconds = 600) {
    return finish(folder, start(folder, args), guardSeconds);
}
inline Outcome run(const Folder& folder, const std::vector<std::string>& args, const Launch& how) {
    return finish(folder, start(folder, args, how));
}

// True when the program's standard error so far holds `text`.
inline bool logHas(const Folder& folder, const std::string& text) {
    return readText(folder.errFile()).find(text) != std::string::npos;
}

// True while the child has a handler registered for SIGINT (its caught-signal
// mask in /proc holds the signal).
inline bool catchesInterrupt(pid_t child) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

// Waits until `condition()` holds (true) or the child has ended or the failure
// guard has passed (false).
template <typename Condition>
bool awaitState(pid_t child, Condition condition, int guardSeconds = 600) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        if (ended(child)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace program

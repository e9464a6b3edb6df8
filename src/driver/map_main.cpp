// The entry of orevane-map: draws a setup on the map as a Graphviz DOT graph.
// It reads the map from the program's folder as orevane does, the setup from
// the file named by its argument or from standard input, and writes the graph
// to standard output, e.g. `orevane | orevane-map | dot -Tsvg > best.svg`.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gamedata/gamedata.h"

namespace {

const char* const Usage =
    "usage: orevane-map [--fixed file] [setup-file | -]   (no file or '-': the setup comes from standard "
    "input; --fixed: the sites not owned are drawn greyed)";

// Every failure ends the run here: its message on standard error, exit status
// 1, and nothing on standard output, which is written only at the very end.
[[noreturn]] void onFailure() {
    std::clog.flush();
    std::cerr << "orevane-map: " << currentFailureMessage() << std::endl;
    std::_Exit(1);
}

// True when standard input is a pipe.
bool readsFromPipe() {
    struct stat input = {};
    return fstat(0, &input) == 0 && S_ISFIFO(input.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(onFailure);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && (words[0] == "--help" || words[0] == "-h")) {
        std::cerr << Usage << std::endl;
        return 0;
    }
    // "--fixed FILE" (or "--fixed=FILE"), then at most one setup argument.
    std::string fixedName;
    if (!words.empty() && words[0].rfind("--fixed=", 0) == 0) {
        fixedName = words[0].substr(8);
        words.erase(words.begin());
    } else if (!words.empty() && words[0] == "--fixed") {
        if (words.size() < 2) throw std::invalid_argument(Usage);
        fixedName = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    const bool noFixedName = words.size() + 1 < static_cast<std::size_t>(argc) && fixedName.empty();
    std::string argument = words.empty() ? "-" : words[0];
    if (noFixedName || words.size() > 1 || (argument.size() > 1 && argument[0] == '-'))
        throw std::invalid_argument(Usage);

    std::clog << "orevane-map 0.2" << std::endl;
    // A setup file is named relative to where the program was started, so it
    // is opened before the working directory moves to the program's folder;
    // a failure to open it is reported after the map is loaded.
    const bool fromFile = argument != "-";
    std::ifstream file;
    std::exception_ptr unopened;
    if (fromFile) {
        try {
            file = openFile(argument);
        } catch (const std::exception&) {
            unopened = std::current_exception();
        }
    }
    std::ifstream fixedFile;
    std::exception_ptr fixedUnopened;
    if (!fixedName.empty()) {
        try {
            fixedFile = openFile(fixedName);
        } catch (const std::exception&) {
            fixedUnopened = std::current_exception();
        }
    }
    initEnvironment();
    loadSites();
    if (fixedUnopened) std::rethrow_exception(fixedUnopened);
    if (unopened) std::rethrow_exception(unopened);
    const WarningLog warnings = warningLog("orevane-map");
    const std::vector<Site> wholeMap = SiteMap;
    const FixedSites fixed = fixedName.empty() ? FixedSites{} : loadFixed(fixedFile, fixedName, warnings);
    leaveOffMap(fixed);
    Setup setup;
    if (fromFile) {
        setup = loadSetup(file, argument, warnings, fixed);
    } else {
        // Ctrl-C in `orevane | orevane-map | ...` reaches the whole pipeline:
        // the first one lets orevane finish and write its best setup, which
        // is read to the end and drawn; a second one ends the drawer at once.
        if (readsFromPipe()) armInterrupt();
        setup = loadSetup(std::cin, "standard input", warnings, fixed);
        if (std::ferror(stdin))
            throw std::runtime_error(std::string("standard input could not be read: ") +
                                     std::strerror(errno));
    }

    std::ostringstream graph;
    writeSetupMap(setup, graph, wholeMap);
    std::cout << graph.str();
    flushResult();
    return 0;
}

// The entry of orevane-map: draws a setup on the map as a Graphviz DOT graph.
// It reads the map from the program's folder as orevane does, the setup from
// the file named by its argument or from standard input, and writes the graph
// to standard output, e.g. `orevane | orevane-map | dot -Tsvg > best.svg`.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "driver/driver.h"
#include "gamedata/gamedata.h"

namespace {

const char* const Usage =
    "usage: orevane-map [setup-file | -]   (no file or '-': the setup comes from standard input)";

// Every failure ends the run here: its message on standard error, exit status
// 1, and nothing on standard output, which is written only at the very end.
[[noreturn]] void onFailure() {
    std::clog.flush();
    std::cerr << "orevane-map: " << currentFailureMessage() << std::endl;
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(onFailure);
    std::string argument = argc > 1 ? argv[1] : "-";
    if (argument == "--help" || argument == "-h") {
        std::cerr << Usage << std::endl;
        return 0;
    }
    if (argc > 2 || (argument.size() > 1 && argument[0] == '-')) throw std::invalid_argument(Usage);

    std::clog << "orevane-map 0.2" << std::endl;
    // A setup file is named relative to where the program was started, so it
    // is opened before the working directory moves to the program's folder.
    std::unique_ptr<std::ifstream> file;
    if (argument != "-") file = std::make_unique<std::ifstream>(argument);
    initEnvironment();
    loadSites();
    // A folder opens like a file on Linux and then reads as empty.
    std::error_code notChecked;
    if (file && (!*file || std::filesystem::is_directory(argument, notChecked)))
        throw std::runtime_error("could not open file " + argument);
    Setup setup = file ? loadSetup(*file) : loadSetup(std::cin);

    std::ostringstream graph;
    writeSetupMap(setup, graph);
    std::cout << graph.str() << std::flush;
    return 0;
}

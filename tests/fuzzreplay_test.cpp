// Replays the fuzz targets' seed corpora and kept regression inputs through the
// same target bodies, so the normal and the sanitizer builds check them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "fuzztargets.h"

namespace {

void replay(const std::string& target, const std::function<void(const std::string&)>& body) {
    for (const char* folder : {"corpus", "regressions"}) {
        const std::filesystem::path dir = std::filesystem::path(OREVANE_FUZZ_DIR) / folder / target;
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            std::ifstream in(entry.path(), std::ios::binary);
            body(std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
}

}  // namespace

// Every fuzz target, by the name of its fuzz/<name>_fuzz.cpp and its corpus
// folders.
const struct {
    const char* name;
    void (*body)(const std::string&);
} Targets[] = {
    {"csv", fuzz::fuzzCsv},       {"sites", fuzz::fuzzSites},   {"inventory", fuzz::fuzzInventory},
    {"totals", fuzz::fuzzTotals}, {"search", fuzz::fuzzSearch}, {"fixed", fuzz::fuzzFixed},
};

TEST(FuzzReplay, EveryTargetReplaysItsCorpusAndRegressions) {
    for (const auto& target : Targets) {
        SCOPED_TRACE(target.name);
        replay(target.name, target.body);
    }
}

// A new fuzz target is replayed here too (scripts/fuzz.sh and the fuzz build
// take every fuzz/*_fuzz.cpp).
TEST(FuzzReplay, EveryFuzzTargetIsListed) {
    std::set<std::string> sources, listed;
    for (const auto& entry : std::filesystem::directory_iterator(OREVANE_FUZZ_DIR)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = "_fuzz.cpp";
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            sources.insert(file.substr(0, file.size() - suffix.size()));
    }
    for (const auto& target : Targets) listed.insert(target.name);
    EXPECT_EQ(sources, listed);
}

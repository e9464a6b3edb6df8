// Replays the fuzz targets' seed corpora and kept regression inputs through the
// same target bodies, so the normal and the sanitizer builds check them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

TEST(FuzzReplay, CsvReader) {
    replay("csv", fuzz::fuzzCsv);
}
TEST(FuzzReplay, SiteLoader) {
    replay("sites", fuzz::fuzzSites);
}
TEST(FuzzReplay, InventoryReader) {
    replay("inventory", fuzz::fuzzInventory);
}
TEST(FuzzReplay, SetupAndTotals) {
    replay("totals", fuzz::fuzzTotals);
}
TEST(FuzzReplay, ShortSearch) {
    replay("search", fuzz::fuzzSearch);
}

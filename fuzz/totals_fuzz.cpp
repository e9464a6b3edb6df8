// libFuzzer driver of fuzzTotals (fuzztargets.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzztargets.h"

// Copies the fuzzer's read-only bytes into an owned string; returning 0 accepts the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzzTotals(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

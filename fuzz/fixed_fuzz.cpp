// libFuzzer driver of fuzzFixed (fuzztargets.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzztargets.h"

// Copies each fuzzer input by its length into a string, so zero bytes inside it survive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzzFixed(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

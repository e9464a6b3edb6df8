// Placeholder until the driver lands: every operation says so.
#include "driver/driver.h"

#include <stdexcept>
#include <string>

namespace {
[[noreturn]] void notBuilt(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }
}  // namespace

RunMode parseOptions(int, char**) { notBuilt("parseOptions"); }
void initEnvironment() { notBuilt("initEnvironment"); }
void onInterrupt(int) { notBuilt("onInterrupt"); }
void armInterrupt() { notBuilt("armInterrupt"); }

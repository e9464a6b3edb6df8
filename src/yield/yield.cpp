// Placeholder until the yield model lands: every operation says so.
#include "yield/yield.h"

#include <stdexcept>

namespace {
// Builds the message from the caller's name, so chainSize throws "chainSize is not built yet".
// Because of [[noreturn]], the functions below can have a return type and yet no return statement.
[[noreturn]] void notBuilt(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }
}  // namespace

// The parameters stay unnamed because no body reads them; the setup is not looked at before the
// throw.
std::int32_t chainSize(std::int32_t, const Setup&) { notBuilt("chainSize"); }
double linkBonus(std::int32_t, const Setup&) { notBuilt("linkBonus"); }
double siteMultiplier(std::int32_t, const Setup&) { notBuilt("siteMultiplier"); }
double siteProductionRate(std::int32_t, const Setup&) { notBuilt("siteProductionRate"); }
double siteRevenueRate(std::int32_t, const Setup&) { notBuilt("siteRevenueRate"); }
double siteProduction(std::int32_t, const Setup&) { notBuilt("siteProduction"); }
double siteRevenue(std::int32_t, const Setup&) { notBuilt("siteRevenue"); }
double siteStorage(std::int32_t, const Setup&) { notBuilt("siteStorage"); }
Totals computeTotals(const Setup&) { notBuilt("computeTotals"); }
float weighTotals(const Totals&) { notBuilt("weighTotals"); }
float score(const Setup&) { notBuilt("score"); }
// The default stream is given in the header and may not be repeated here.
void printTotals(const Setup&, std::ostream&) { notBuilt("printTotals"); }
bool sameSetup(const Setup&, const Setup&) { notBuilt("sameSetup"); }

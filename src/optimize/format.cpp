// The number format of the progress lines, and the report's line of the
// sites changed against a start setup.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "optimize/optimize.h"

namespace {
// Drops trailing zeros after a decimal point, and the point when nothing is left after it.
void dropTrailingZeros(std::string& digits) {
    if (digits.find('.') == std::string::npos) return;
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
}
}  // namespace

std::string formatScore(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");

    // Nine significant digits in exponent form fix the decimal exponent that
    // chooses between plain and exponent notation.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.8e", value);
    std::string scientific = buffer;
    const std::size_t e = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    if (exponent >= -4 && exponent < 9) {
        std::snprintf(buffer, sizeof buffer, "%.*f", 8 - exponent, value);
        std::string plain = buffer;
        dropTrailingZeros(plain);
        return plain;
    }
    std::string mantissa = scientific.substr(0, e);
    dropTrailingZeros(mantissa);
    std::snprintf(buffer, sizeof buffer, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + buffer;
}

void reportChanges(const Setup& reported, const SearchStart& start) {
    if (start.from.empty()) return;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < SiteMap.size(); ++i) changed += reported[i] != start.from[i];
    std::cout << "# Changed:  " << changed << (changed == 1 ? " site" : " sites") << " against "
              << start.fromName << std::endl;
}

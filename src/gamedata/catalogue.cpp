// The probe catalogue and the conversions between probe kinds and their names.
#include <exception>
#include <string>

#include "gamedata/gamedata.h"

const ProbeSpec ProbeCatalogue[ProbeKinds] = {
    {0, 0.5, 0.5, 1.0},   // B
    {1, 1.0, 0.3, 1.0},   // M1
    {2, 1.2, 0.3, 1.0},   // M2
    {3, 1.4, 0.3, 1.0},   // M3
    {4, 1.6, 0.3, 1.0},   // M4
    {5, 1.8, 0.3, 1.0},   // M5
    {6, 2.0, 0.3, 1.0},   // M6
    {7, 2.2, 0.3, 1.0},   // M7
    {8, 2.4, 0.3, 1.0},   // M8
    {9, 2.7, 0.3, 1.0},   // M9
    {10, 3.0, 0.3, 1.0},  // M10
    {11, 0.3, 2.0, 1.0},  // R1
    {12, 0.3, 2.5, 1.0},  // R2
    {13, 0.3, 3.0, 1.0},  // R3
    {14, 0.3, 3.5, 1.0},  // R4
    {15, 0.3, 4.0, 1.0},  // R5
    {16, 0.3, 4.5, 1.0},  // R6
    {17, 0.1, 0.1, 1.5},  // B1
    {18, 0.1, 0.1, 2.0},  // B2
    {19, 0.0, 0.0, 1.0},  // D
    {20, 0.1, 0.1, 1.0},  // S
};

ProbeType probeTypeFromName(const std::string& name) {
    // 64 bits, so that R followed by a number near the 32-bit limit cannot
    // overflow when 10 is added.
    long long type;
    if (name == "B")
        type = Basic;
    else if (!name.empty() && name[0] == 'M')
        type = std::stoi(name.substr(1));
    else if (!name.empty() && name[0] == 'R')
        type = std::stoi(name.substr(1)) + 10LL;
    else if (name == "B1")
        type = Booster1;
    else if (name == "B2")
        type = Booster2;
    else if (name == "D")
        type = Duplicator;
    else if (name == "S")
        type = Storage;
    else
        throw std::exception();
    // A grade that names no kind (M25, M-1, R-20) would index past the
    // catalogue: refuse it like a name that matches nothing.
    if (type < 0 || type >= ProbeKinds) throw std::exception();
    return static_cast<ProbeType>(type);
}

std::string probeName(ProbeType type) {
    if (type == Basic) return "B";
    if (familyOf(type) == MiningFamily) return "M" + std::to_string(type - FirstMining + 1);
    if (familyOf(type) == ResearchFamily) return "R" + std::to_string(type - FirstResearch + 1);
    switch (type) {
        case Booster1: return "B1";
        case Booster2: return "B2";
        case Duplicator: return "D";
        case Storage: return "S";
        default: return "invalid";
    }
}

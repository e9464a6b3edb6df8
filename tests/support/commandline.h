// Command-line helpers for tests: run parseOptions on a list of words.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gamedata/gamedata.h"
#include "testmap.h"

// parseOptions on "orevane" followed by `args`, from fresh Settings.
inline RunMode parseWords(const std::vector<std::string>& args) {
    Settings = SettingsRecord{};
    std::vector<std::string> words{"orevane"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(words.size()), argv.data());
}

// What parseOptions raises for `args`; empty when it raises nothing.
inline std::string parseFailure(const std::vector<std::string>& args) {
    try {
        parseWords(args);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

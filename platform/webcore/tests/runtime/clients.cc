/*
 * Builds the configuration lines and URLs the server tests need, runs curl as a child process and
 * polls for conditions. The functions keep no state between calls.
 */
#include "clients.h"

#include <thread>

namespace rt {

std::string loadLine(const std::string& module, const std::string& funcs) {
    return "Init fn=load-modules shlib=\"" + kxtest::TesvaddInstance::libPath(module) + "\" funcs=\"" + funcs +
           "\" shlib_flags=\"(global|now)\"";
}

kxtest::RunResult curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::run(argv);
}

std::string url(const kxtest::TesvaddInstance& inst, const std::string& path, size_t i) {
    const auto& l = inst.listeners.at(i);
    return std::string(l.secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(l.port) + path;
}

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    // Steps over a whole match, so matches do not overlap: aa counts twice in aaaa. The needle
    // must not be empty, or the position would never advance.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        // The condition is tried before the clock, so it runs at least once even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace rt

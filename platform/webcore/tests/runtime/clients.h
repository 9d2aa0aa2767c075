// clients.h - helpers of the server tests: real clients and polling.
#ifndef KX_RUNTIME_TEST_CLIENTS_H
#define KX_RUNTIME_TEST_CLIENTS_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kxinstance.h"
#include "kxtest.h"

namespace rt {

// The load-modules line for a test module (kxfacts, kxorder) with its functions.
std::string loadLine(const std::string& module, const std::string& funcs);
// curl -s with args (no progress output); status, stdout and stderr.
kxtest::RunResult curl(const std::vector<std::string>& args);
// Base URL of listener i of inst.
std::string url(const kxtest::TesvaddInstance& inst, const std::string& path, size_t i = 0);
// Occurrences of needle in hay.
int count(const std::string& hay, const std::string& needle);
// Polls cond every 20 ms until it holds or timeout passes.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace rt

#endif

// Server functions by configuration name: built-ins and those load-modules adds.
#include "runtime/funcs.h"

#include <map>
#include <mutex>

namespace kxcore {

namespace {

std::mutex gMutex;

std::map<std::string, FuncPtr>& table() {
    static std::map<std::string, FuncPtr> t;
    return t;
}

}  // namespace

void registerFunction(const std::string& name, FuncPtr fn) {
    std::lock_guard<std::mutex> g(gMutex);
    table()[name] = fn;
}

FuncPtr findFunction(const std::string& name) {
    std::lock_guard<std::mutex> g(gMutex);
    auto it = table().find(name);
    return it == table().end() ? nullptr : it->second;
}

}  // namespace kxcore

// Test certificates and NSS databases through make-nssdb.sh.
#include "nssdb.h"

#include <cstdio>

#include "kxtest.h"

namespace kxtest {

// Builds a certificate database by running a shell script and describes the result in an NssDb for
// the caller.
std::string makeNssDbScript() { return sourceDir() + "/tests/support/make-nssdb.sh"; }

NssDb makeNssDb(const std::string& dir, const std::string& serverNick, const std::string& password,
                const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {makeNssDbScript(), "-n", serverNick, "-p", password};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir);
    RunResult r = run(argv);
    NssDb db;
    if (r.status != 0) {
        std::fprintf(stderr, "make-nssdb.sh failed (%d): %s\n", r.status, r.err.c_str());
        // On failure the caller gets an NssDb with none of its fields assigned here.
        return db;
    }
    db.dir = dir;
    db.serverNick = serverNick;
    db.clientNick = "Client-Cert";
    // The bound leaves room for the value after "-c"; if the option is repeated, the last one
    // wins.
    for (size_t i = 0; i + 1 < extra.size(); ++i)
        if (extra[i] == "-c") db.clientNick = extra[i + 1];
    db.password = password;
    return db;
}

}  // namespace kxtest

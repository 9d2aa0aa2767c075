// nssdb.h - test certificates and NSS databases (tests/support/make-nssdb.sh).
#ifndef KXTEST_NSSDB_H
#define KXTEST_NSSDB_H

#include <string>
#include <vector>

namespace kxtest {

// What make-nssdb.sh writes into its directory (see the script's header).
struct NssDb {
    std::string dir;           // the database directory; open it as "sql:" + dir
    std::string serverNick;    // "Server-Cert" unless chosen
    std::string clientNick;    // "Client-Cert" unless chosen
    std::string password;      // empty unless chosen
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string sqlDir() const { return "sql:" + dir; }
    std::string caPem() const { return file("ca.pem"); }
    std::string serverPem() const { return file("server.pem"); }
    std::string serverKey() const { return file("server.key"); }
    std::string clientPem() const { return file("client.pem"); }
    std::string clientKey() const { return file("client.key"); }
    std::string clientP12() const { return file("client.p12"); }
    std::string passwordFile() const { return file("password.txt"); }
};

// Runs make-nssdb.sh for dir with the given server nickname and password. Extra
// script options (for example {"-u", "CN"} or {"-c", "Other-Client"}) go in
// extra. When the script fails its message goes to standard error and the
// result's dir is empty.
NssDb makeNssDb(const std::string& dir, const std::string& serverNick = "Server-Cert",
                const std::string& password = "", const std::vector<std::string>& extra = {});

// Path of the script itself, for tests that run it with options of their own.
std::string makeNssDbScript();

}  // namespace kxtest

#endif

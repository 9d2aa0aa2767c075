// kxnginx.h - a private nginx on a free loopback port, for tests that need a
// real HTTP backend (static files, the echo module, rate limits).
#ifndef KXNGINX_H
#define KXNGINX_H

#include <memory>
#include <string>

#include "kxtest.h"

namespace kxtest {

class Nginx {
public:
    // serverBlock goes inside the server { } block (after listen and root);
    // httpBlock inside http { }. The echo module is loaded.
    explicit Nginx(const std::string& serverBlock = "", const std::string& httpBlock = "");
    ~Nginx();  // stops nginx by its pid
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Starts nginx and waits until it accepts; false when it did not come up
    // (its error log then tells why).
    bool start();
    int port() const { return port_; }
    // The document root (files placed here are served at /).
    std::string docs() const { return dir_ / "docs"; }
    std::string errorLog() const;

private:
    TempDir dir_;
    int port_ = 0;
    std::string serverBlock_, httpBlock_;
    std::unique_ptr<Process> proc_;
};

}  // namespace kxtest

#endif

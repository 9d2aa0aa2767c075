// console_apache.h - an AdminRoot served by Apache mod_cgi under the console's URLs.
//
//   /<instance>/bin/<program>            the program, SERVER_NAMES = <instance>
//   /<instance>/class-<class>/<program>  the same with CLASS_NAME = <class>
//   /<instance>/icons/<file>             the kit's icons (R/bin/https/admin/html)
// ORLEN_ROOT is the fixture's root, SERVER_URL "http://<Host header>"; the
// programs run in their bin directory.
#ifndef ADMTEST_CONSOLE_APACHE_H
#define ADMTEST_CONSOLE_APACHE_H

#include <memory>
#include <string>

#include "apache_cgi.h"
#include "fixture.h"

namespace admtest {

class ConsoleApache {
public:
    // Installs the programs named (comma-separated) into the fixture, hands
    // the tree to the worker user when running as root, and starts Apache;
    // extraConfig (for example "SetEnv PROGRAM_PERMISSIONS ...") is added to
    // its configuration.
    ConsoleApache(AdminRoot& root, const std::string& programs, const std::string& extraConfig = "");
    bool started() const { return apache_->started(); }
    const kxtest::ApacheCgi& apache() const { return *apache_; }
    std::string url(const std::string& path) const { return apache_->baseUrl() + path; }

private:
    kxtest::TempDir dir_{"admapache"};
    std::unique_ptr<kxtest::ApacheCgi> apache_;
};

}  // namespace admtest

#endif

// page_fixture.h - one instance on a fresh server root, for tests of a form program.
//
// The instance holds the installer's init.conf and obj.conf; requests run the
// program as a real CGI process with the instance's console environment and
// the fields form-encoded as the body.
#ifndef ADMTEST_PAGE_FIXTURE_H
#define ADMTEST_PAGE_FIXTURE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cgi_driver.h"
#include "fixture.h"

namespace admtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

class InstancePage {
public:
    explicit InstancePage(std::string program, std::string instance = "https-one");

    AdminRoot& root() { return root_; }
    const AdminRoot& root() const { return root_; }
    const std::string& instance() const { return instance_; }
    const std::string& program() const { return program_; }
    // R/<instance>/config/<file>, its content, and a new content.
    std::string configPath(const std::string& file) const;
    std::string readConfig(const std::string& file) const;
    void writeConfig(const std::string& file, const std::string& text) const;
    // The instance's change log ("" when absent).
    std::string changeLog() const { return root_.changeLog(instance_); }

    // Runs the program with the method and fields; env comes on top of the
    // instance's console environment.
    CgiResponse request(const std::string& method, const Fields& fields = {},
                        const std::map<std::string, std::string>& env = {});
    CgiResponse post(const Fields& fields) { return request("POST", fields); }
    // The same run as user (needs root), after opening the tree for reading
    // only: every write of the program fails.
    CgiResponse requestAsReader(const std::string& user, const std::string& method, const Fields& fields = {});

private:
    AdminRoot root_;
    std::string program_, instance_;
};

// True when text holds part; the number of times it does.
bool contains(const std::string& text, const std::string& part);
size_t occurrences(const std::string& text, const std::string& part);

// The servlet engine's three Init lines as the pages write them, for root R
// (pool left out when empty).
std::string servletInitLines(const std::string& root, const std::string& pool = "");

}  // namespace admtest

#endif

// apache_cgi.h - an Apache httpd with mod_cgi on loopback, for tests that run
// CGI programs the way a real web server does.
#ifndef KXTEST_APACHE_CGI_H
#define KXTEST_APACHE_CGI_H

#include <map>
#include <memory>
#include <string>

#include "kxtest.h"

namespace kxtest {

class ApacheCgi {
public:
    struct Options {
        std::string serverRoot;  // created if missing; holds httpd.conf, logs and the pid file
        std::string config;      // directives added to the generated httpd.conf
        std::string user = "www-data";   // the worker user when the test runs as root
        std::string group = "www-data";
    };

    // Writes the configuration and starts httpd (prefork, in the foreground)
    // on 127.0.0.1 at a free port; started() tells whether it answers.
    explicit ApacheCgi(const Options& opts);
    // Stops httpd by the pid it was started with.
    ~ApacheCgi();
    ApacheCgi(const ApacheCgi&) = delete;
    ApacheCgi& operator=(const ApacheCgi&) = delete;

    bool started() const { return started_; }
    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string errorLog() const;

    // One HTTP/1.0 exchange; the raw response (status line, headers, body).
    std::string request(const std::string& method, const std::string& path, const std::string& body = "",
                        const std::map<std::string, std::string>& headers = {}) const;

    // True when this process runs as root, so workers run as Options::user.
    static bool runsAsRoot();

private:
    Options opts_;
    int port_ = 0;
    bool started_ = false;
    std::unique_ptr<Process> httpd_;
};

// The body of a raw HTTP response (after the first empty line).
std::string httpBody(const std::string& response);
// The status code of a raw HTTP response, or 0.
int httpStatus(const std::string& response);

}  // namespace kxtest

#endif

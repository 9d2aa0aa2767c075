// cgi_driver.h - runs an administration program as a real CGI process.
//
// The child gets exactly the CGI environment built here (nothing of the test
// process's environment leaks in but PATH and the sanitizer settings; LANG is
// C.UTF-8), the body on standard input and the working directory the console
// uses. It runs in its own process group: a run that times out is killed
// with its descendants, and the test process, a child subreaper, reaps them.
#ifndef ADMTEST_CGI_DRIVER_H
#define ADMTEST_CGI_DRIVER_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace admtest {

struct CgiRequest {
    std::string program;                       // path of the program
    std::string workDir;                       // working directory (the programs' bin directory)
    std::string method = "GET";                // REQUEST_METHOD; empty leaves it unset
    std::optional<std::string> query;          // QUERY_STRING, unset when absent
    std::optional<std::string> pathInfo;       // PATH_INFO, unset when absent
    std::string body;                          // standard input
    // CONTENT_LENGTH: by default the body's size for a POST and unset otherwise.
    std::optional<std::string> contentLength;
    bool omitContentLength = false;            // leave CONTENT_LENGTH unset even for a POST
    std::map<std::string, std::string> env;    // further variables (ORLEN_ROOT, SERVER_NAMES, ...)
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Run as this user (needs root; the run fails with status 125 when the
    // user is unknown or cannot be taken on). Empty: as the caller.
    std::string user;
};

struct CgiResponse {
    int status = -1;       // exit status; 128+signal when killed; -1 when it could not start or timed out
    std::string out;       // standard output as written
    std::string err;       // standard error
    std::string header;    // out up to the first empty line
    std::string body;      // out after it
    // The adm-result marker of a result page: "success", "error 3", "warning 8"
    // (the first one found), or "" when the page has none.
    std::string result() const;
    // Every marker in page order.
    std::vector<std::string> results() const;
};

// Runs the request; never throws.
CgiResponse runCgi(const CgiRequest& request);

// application/x-www-form-urlencoded text of the fields, in order.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
// %-escape of one field name or value ('+' for a blank).
std::string formEscape(const std::string& text);

}  // namespace admtest

#endif

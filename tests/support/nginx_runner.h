// nginx_runner.h - an nginx on loopback for tests that need a real HTTP peer.
#ifndef KXTEST_NGINX_RUNNER_H
#define KXTEST_NGINX_RUNNER_H

#include <memory>
#include <string>

#include "kxtest.h"

namespace kxtest {

class NginxRunner {
public:
    // Writes dir/nginx.conf with the given server blocks inside its http
    // block (pid file, logs and temporary paths all inside dir; the log
    // format "kx" writes "$request|$http_authorization") and starts nginx in
    // the foreground. started() tells whether every port in ports answers.
    NginxRunner(const std::string& dir, const std::string& servers, const std::vector<int>& ports);
    // Stops nginx by the pid it was started with.
    ~NginxRunner();
    NginxRunner(const NginxRunner&) = delete;
    NginxRunner& operator=(const NginxRunner&) = delete;

    bool started() const { return started_; }
    // The access log written with the "kx" format ("" when none).
    std::string accessLog() const;
    std::string accessLogPath() const { return dir_ + "/access.log"; }
    std::string errorLog() const;

private:
    std::string dir_;
    bool started_ = false;
    std::unique_ptr<Process> nginx_;
};

// Makes path and each of its parent directories searchable by every user
// (nginx workers run as nobody when the test runs as root).
void openPathForAll(const std::string& path);

}  // namespace kxtest

#endif

// nginx on loopback for tests.
#include "nginx_runner.h"

#include <sys/stat.h>

#include <sstream>

namespace kxtest {

// Runs nginx from a configuration generated in a directory the caller supplies, which is left in
// place afterwards. The constructor writes nginx.conf around the given server blocks, opens the
// path to it for other users through openPathForAll(), then starts the child and waits for its
// ports. The logs are read from the same directory on demand.
void openPathForAll(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p != "/") {
        struct stat st;
        // Bits are only added: a directory with mode 0700 becomes 0705 and a file with 0600
        // becomes 0604.
        if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | (S_ISDIR(st.st_mode) ? 0005 : 0004));
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) break;
        p = p.substr(0, slash);
    }
}

NginxRunner::NginxRunner(const std::string& dir, const std::string& servers, const std::vector<int>& ports) : dir_(dir) {
    makeDirs(dir_ + "/tmp");
    std::ostringstream conf;
    conf << "worker_processes 1;\n"
         << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format kx '$request|$http_authorization';\n"
         << "  access_log " << dir_ << "/access.log kx;\n"
         << "  client_body_temp_path " << dir_ << "/tmp/body;\n"
         << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
         << "  default_type text/plain;\n"
         << servers << "\n}\n";
    writeFile(dir_ + "/nginx.conf", conf.str());
    openPathForAll(dir_ + "/nginx.conf");
    nginx_ = std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/nginx", "-p", dir_, "-c", dir_ + "/nginx.conf",
                                                                "-g", "daemon off;"});
    started_ = true;
    // After one port fails, the short circuit skips the waits for the others; an empty ports list
    // leaves started_ true.
    for (int port : ports) started_ = started_ && waitForPort(port);
}

NginxRunner::~NginxRunner() {
    if (nginx_) nginx_->stop(std::chrono::seconds(5));
}

std::string NginxRunner::accessLog() const { return fileExists(accessLogPath()) ? readFile(accessLogPath()) : ""; }

std::string NginxRunner::errorLog() const {
    std::string p = dir_ + "/error.log";
    return fileExists(p) ? readFile(p) : "";
}

}  // namespace kxtest

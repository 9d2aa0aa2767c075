// A private nginx on a free loopback port.
#include "kxnginx.h"

#include <unistd.h>

namespace kxtest {

// Runs an nginx whose configuration, logs and temporary paths all sit in a temporary directory of
// its own. The constructor only stores the configuration fragments and creates the document root,
// so files can be placed in docs() before start() picks a port, writes nginx.conf and launches the
// child.
Nginx::Nginx(const std::string& serverBlock, const std::string& httpBlock)
    : dir_("nginx"), serverBlock_(serverBlock), httpBlock_(httpBlock) {
    makeDirs(docs());
}

Nginx::~Nginx() {
    if (proc_) proc_->stop();
}

std::string Nginx::errorLog() const { return fileExists(dir_ / "error.log") ? readFile(dir_ / "error.log") : ""; }

bool Nginx::start() {
    port_ = freePort();
    const std::string d = dir_.path();
    std::string conf = "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n";
    if (geteuid() == 0) conf += "user root;\n";  // the temporary tree is private to its owner
    conf += "worker_processes 1;\nerror_log " + d + "/error.log;\npid " + d + "/nginx.pid;\n"
            "events { worker_connections 256; }\n"
            "http {\n  access_log off;\n  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d +
            "/proxy;\n  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " +
            d + "/scgi;\n  default_type application/octet-stream;\n" + httpBlock_ +
            "\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + docs() + ";\n" +
            serverBlock_ + "\n  }\n}\n";
    writeFile(d + "/nginx.conf", conf);
    Process::Options opts;
    opts.stderrPath = d + "/stderr";
    // With "daemon off;" nginx stays in the foreground, so the pid held by proc_ is the master
    // that stop() must signal.
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"}, opts);
    // An open port alone could belong to another process, so the child must also still be running.
    return waitForPort(port_) && proc_->running();
}

}  // namespace kxtest

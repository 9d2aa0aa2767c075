// Apache httpd with mod_cgi on loopback.
#include "apache_cgi.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace kxtest {

namespace {

const char kModules[] = "/usr/lib/apache2/modules";

}  // namespace

// The effective user id counts, since it decides whether httpd may switch to another user.
bool ApacheCgi::runsAsRoot() { return ::geteuid() == 0; }

// Does the whole start: directories, configuration, process, then a wait of up to 15 seconds for
// the port. A timeout does not throw; it is only recorded in started_.
ApacheCgi::ApacheCgi(const Options& opts) : opts_(opts) {
    makeDirs(opts_.serverRoot + "/logs");
    // Chosen before the configuration is written, because the number goes into the Listen line.
    port_ = freePort();
    std::ostringstream conf;
    conf << "ServerRoot \"" << opts_.serverRoot << "\"\n"
         << "Listen 127.0.0.1:" << port_ << "\n"
         << "ServerName 127.0.0.1\n"
         << "PidFile \"" << opts_.serverRoot << "/logs/httpd.pid\"\n"
         << "DefaultRuntimeDir \"" << opts_.serverRoot << "/logs\"\n"
         << "ErrorLog \"" << opts_.serverRoot << "/logs/error_log\"\n"
         << "LogLevel warn\n";
    // "cgi" becomes "LoadModule cgi_module /usr/lib/apache2/modules/mod_cgi.so". One MPM has to be
    // in the list, or httpd does not start.
    for (const char* m : {"mpm_prefork", "authz_core", "alias", "cgi", "env", "setenvif", "mime", "dir"})
        conf << "LoadModule " << m << "_module " << kModules << "/mod_" << m << ".so\n";
    // Only root can change user, so otherwise httpd keeps the identity of the test process.
    if (runsAsRoot()) conf << "User " << opts_.user << "\nGroup " << opts_.group << "\n";
    // Access is denied for the whole file system, so opts_.config, which comes last, must grant it
    // for the directories it serves.
    conf << "StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\nMaxRequestWorkers 16\n"
         << "Timeout 30\nKeepAlive Off\n"
         << "TypesConfig /etc/mime.types\n"
         << "LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b\" common\n"
         << "CustomLog \"" << opts_.serverRoot << "/logs/access_log\" common\n"
         << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
         << opts_.config << "\n";
    writeFile(opts_.serverRoot + "/httpd.conf", conf.str());
    Process::Options po;
    po.stdoutPath = opts_.serverRoot + "/logs/stdout";
    po.stderrPath = opts_.serverRoot + "/logs/stderr";
    // -DFOREGROUND keeps httpd from detaching, so httpd_ holds the real server and stop() reaches
    // it.
    httpd_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/apache2", "-f", opts_.serverRoot + "/httpd.conf", "-DFOREGROUND"}, po);
    started_ = waitForPort(port_, std::chrono::seconds(15));
}

ApacheCgi::~ApacheCgi() {
    if (httpd_) httpd_->stop(std::chrono::seconds(10));
}

std::string ApacheCgi::errorLog() const {
    std::string path = opts_.serverRoot + "/logs/error_log";
    return fileExists(path) ? readFile(path) : std::string();
}

// HTTP/1.0 rules out a chunked answer, so httpBody needs no decoding. A POST with an empty body
// still sends "Content-Length: 0".
std::string ApacheCgi::request(const std::string& method, const std::string& path, const std::string& body,
                               const std::map<std::string, std::string>& headers) const {
    std::ostringstream req;
    req << method << " " << path << " HTTP/1.0\r\nHost: 127.0.0.1:" << port_ << "\r\n";
    for (const auto& [k, v] : headers) req << k << ": " << v << "\r\n";
    if (!body.empty() || method == "POST") req << "Content-Length: " << body.size() << "\r\n";
    req << "\r\n" << body;
    return tcpExchange(port_, req.str(), std::chrono::seconds(30));
}

// Cuts at the first blank line, trying CRLF before bare LF; without one the result is empty.
std::string httpBody(const std::string& response) {
    size_t p = response.find("\r\n\r\n");
    if (p != std::string::npos) return response.substr(p + 4);
    p = response.find("\n\n");
    return p == std::string::npos ? std::string() : response.substr(p + 2);
}

// "HTTP/1.1 404 Not Found" gives 404; no space, or no number after it, gives 0.
int httpStatus(const std::string& response) {
    size_t sp = response.find(' ');
    if (sp == std::string::npos) return 0;
    return std::atoi(response.c_str() + sp + 1);
}

}  // namespace kxtest

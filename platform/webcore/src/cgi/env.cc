// The CGI/1.1 meta-variables of a request.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cgi/cgi.h"
#include "runtime/core.h"

namespace kxcore {

namespace {

// Collects a request's CGI variables in a map and returns them as sorted NAME=value strings. A
// name translation leaves the working directory and extra variables in rq->vars under private
// names, so it must run before the environment is built. Later assignments to the map replace
// earlier ones, which makes the order of the steps the order of precedence.
constexpr char kDirVar[] = "kx-cgi-dir";
// The variable's name follows the prefix unchanged: CLASS_NAME is stored as
// "kx-cgi-env-CLASS_NAME".
constexpr char kEnvPrefix[] = "kx-cgi-env-";

// Removes every old entry first, so a repeated call replaces the value instead of adding a second
// one.
void replaceVar(Request* rq, const std::string& name, const std::string& value) {
    while (pb_param* old = INTpblock_fr(name.c_str(), rq->vars, 1)) INTparam_free(old);
    INTpblock_nvinsert(name.c_str(), value.c_str(), rq->vars);
}

// An absent entry and an empty one look the same to callers.
std::string valueOf(const pblock* pb, const char* name) {
    const char* v = INTpblock_findval(name, pb);
    return v ? v : "";
}

// Headers the program never sees: credentials, and Proxy (its value would become
// HTTP_PROXY, which many clients take as their proxy).
bool hiddenHeader(const std::string& name) {
    // The names are compared exactly, in lower case. The two content headers are left out because
    // they are passed as CONTENT_LENGTH and CONTENT_TYPE, without the HTTP_ prefix.
    return name == "authorization" || name == "proxy-authorization" || name == "proxy" ||
           name == "content-length" || name == "content-type";
}

// "user-agent" becomes HTTP_USER_AGENT. Any other character, an underscore included, gives "" and
// the caller drops the header; so "x_y" cannot pass itself off as "x-y".
std::string metaName(const std::string& header) {
    std::string out = "HTTP_";
    for (char c : header) {
        if (c == '-') out += '_';
        else if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else return "";
    }
    return out;
}

std::string serverName(Request* rq) {
    std::string host = valueOf(rq->headers, "host");
    if (!host.empty()) {
        size_t colon = host.rfind(':'), bracket = host.rfind(']');
        // Cuts off the port: "www:8080" becomes "www". A colon before the closing bracket belongs
        // to an IPv6 literal and stays.
        if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon)) host.resize(colon);
        return host;
    }
    VirtualServer* vs = rq->core ? rq->core->vs : nullptr;
    if (vs && !vs->urlhosts.empty()) return vs->urlhosts.front();
    return INTconf_getglobals()->Vserver_hostname ? INTconf_getglobals()->Vserver_hostname : "";
}

}  // namespace

void setCgiWorkDir(Request* rq, const std::string& dir) { replaceVar(rq, kDirVar, dir); }

void setCgiEnv(Request* rq, const std::string& name, const std::string& value) {
    replaceVar(rq, kEnvPrefix + name, value);
}

std::string cgiWorkDir(Request* rq) { return valueOf(rq->vars, kDirVar); }

std::vector<std::string> cgiEnvironment(Session* sn, Request* rq) {
    std::map<std::string, std::string> env;
    const std::string uri = valueOf(rq->reqpb, "uri");
    const std::string pathInfo = valueOf(rq->vars, "path-info");
    // The script name is the URI without its extra path: "/web1/bin/show/a/b" with path-info
    // "/a/b" gives "/web1/bin/show". If the URI does not end in path-info, it stays whole.
    std::string script = uri;
    if (!pathInfo.empty() && script.size() >= pathInfo.size() &&
        script.compare(script.size() - pathInfo.size(), pathInfo.size(), pathInfo) == 0)
        script.resize(script.size() - pathInfo.size());
    env["GATEWAY_INTERFACE"] = "CGI/1.1";
    env["SERVER_SOFTWARE"] = INTsystem_version();
    env["SERVER_PROTOCOL"] = valueOf(rq->reqpb, "protocol");
    env["SERVER_NAME"] = serverName(rq);
    env["SERVER_PORT"] = std::to_string(sn && sn->core ? sn->core->localPort : 0);
    char* url = INThttp_uri2url_dynamic("", "", sn, rq);
    // The map takes a copy, so the allocated URL can be freed right after.
    env["SERVER_URL"] = url ? url : "";
    INTsystem_free(url);
    env["HTTPS"] = sn && sn->core && sn->core->secure ? "ON" : "OFF";
    env["REQUEST_METHOD"] = valueOf(rq->reqpb, "method");
    env["QUERY_STRING"] = valueOf(rq->reqpb, "query");
    env["SCRIPT_NAME"] = script;
    if (!pathInfo.empty()) env["PATH_INFO"] = pathInfo;
    env["REMOTE_ADDR"] = sn ? valueOf(sn->client, "ip") : "";
    const std::string user = valueOf(rq->vars, "auth-user");
    // Both variables appear only for an authenticated request.
    if (!user.empty()) {
        env["REMOTE_USER"] = user;
        env["AUTH_TYPE"] = valueOf(rq->vars, "auth-type").empty() ? "Basic" : valueOf(rq->vars, "auth-type");
    }
    const std::string length = valueOf(rq->headers, "content-length");
    // Without a body, neither CONTENT_LENGTH nor CONTENT_TYPE is set.
    if (!length.empty() && length != "0") {
        env["CONTENT_LENGTH"] = length;
        const std::string type = valueOf(rq->headers, "content-type");
        if (!type.empty()) env["CONTENT_TYPE"] = type;
    }
    for (int i = 0; i < rq->headers->hsize; ++i)
        for (pb_entry* e = rq->headers->ht[i]; e; e = e->next) {
            const std::string name = e->param->name;
            const std::string meta = metaName(name);
            if (hiddenHeader(name) || meta.empty()) continue;
            // Repeated headers are joined into one value: "a" and "b" become "a, b".
            auto it = env.find(meta);
            if (it == env.end()) env[meta] = e->param->value;
            else it->second += std::string(", ") + e->param->value;
        }
    // A fixed search path, independent of the one the server was started with.
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : {"LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env[name] = v;
    // The extra variables come last, so they override a standard variable of the same name, PATH
    // included.
    const size_t prefix = std::strlen(kEnvPrefix);
    for (int i = 0; i < rq->vars->hsize; ++i)
        for (pb_entry* e = rq->vars->ht[i]; e; e = e->next)
            if (std::strncmp(e->param->name, kEnvPrefix, prefix) == 0) env[e->param->name + prefix] = e->param->value;
    std::vector<std::string> out;
    for (const auto& [n, v] : env) out.push_back(n + "=" + v);
    return out;
}

}  // namespace kxcore

// admin-uri2path: the console's URL space onto the server root's administration tree.
//   /<instance>/bin/<program>[/<extra>]            R/bin/https/admin/bin/<program>
//   /<instance>/class-<class>/<program>[/<extra>]  the same, with CLASS_NAME
//   /<instance>/icons/<file>                       R/bin/https/admin/html/<file>
//   <root>/<file path>                             R/bin/https/admin/html/<file path>
// A program gets SERVER_NAMES, CLASS_NAME, ORLEN_ROOT and its working directory
// R/bin/https/admin/bin through the CGI variables; its extra path is its PATH_INFO.
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "adminsrv/adminsrv.h"
#include "cgi/cgi.h"
#include "runtime/mime.h"
#include "runtime/settings.h"

namespace kxcore {

namespace {

constexpr char kFn[] = "admin-uri2path";

std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A name that can be one path component: letters, digits, '.', '-', '_', not "." or "..".
bool plainName(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

bool programName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The request target as the client sent it (from the request line), without its query.
std::string rawTarget(Request* rq) {
    const char* clf = INTpblock_findval("clf-request", rq->reqpb);
    std::string line = clf ? clf : "";
    size_t a = line.find(' ');
    if (a == std::string::npos) return "";
    size_t b = line.find(' ', a + 1);
    std::string t = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    size_t q = t.find('?');
    return q == std::string::npos ? t : t.substr(0, q);
}

// True when the URI could leave the tree: a "." or ".." segment, a backslash, or a
// separator the client %-encoded (it would not show as one in the decoded URI).
bool escapes(const std::string& uri, const std::string& raw) {
    for (const auto& seg : segments(uri))
        if (seg == "." || seg == "..") return true;
    if (uri.find('\\') != std::string::npos) return true;
    for (size_t i = 0; i + 2 < raw.size(); ++i) {
        if (raw[i] != '%') continue;
        std::string code = raw.substr(i + 1, 2);
        for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (code == "2f" || code == "5c") return true;
    }
    return false;
}

void setVar(Request* rq, const char* name, const std::string& value) {
    while (pb_param* old = INTpblock_fr(name, rq->vars, 1)) INTparam_free(old);
    INTpblock_nvinsert(name, value.c_str(), rq->vars);
}

// A static file of the console: its path and, so that the CGI type never applies to it,
// its content type (a directory gets its type once find-index chose its index file).
int staticFile(Request* rq, const std::string& path) {
    setVar(rq, "path", path);
    struct stat st;
    bool dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!dir && !INTpblock_findval("content-type", rq->srvhdrs)) {
        const char* type = mimeTypeFor(path.c_str());
        INTpblock_nvinsert("content-type", type ? type : "application/octet-stream", rq->srvhdrs);
    }
    return REQ_PROCEED;
}

}  // namespace

int adminUri2path(pblock* pb, Session* sn, Request* rq) {
    const char* uriText = INTpblock_findval("uri", rq->reqpb);
    if (!uriText || *uriText != '/') return REQ_NOACTION;
    const std::string uri = uriText;
    if (escapes(uri, rawTarget(rq))) {
        INTlog_error(LOG_SECURITY, kFn, sn, rq, "refused %s: it would leave the administration tree", uri.c_str());
        INThttp_status(sn, rq, 403, nullptr);
        return REQ_ABORTED;
    }
    const std::string root = settings().get("OrlenRoot");
    if (root.empty()) {
        INTlog_error(LOG_MISCONFIG, kFn, sn, rq, "init.conf names no OrlenRoot");
        return REQ_NOACTION;
    }
    const std::string admin = root + "/bin/https/admin";
    std::string pagesRoot = INTpblock_findval("root", pb) ? INTpblock_findval("root", pb) : "/admin";
    while (pagesRoot.size() > 1 && pagesRoot.back() == '/') pagesRoot.pop_back();
    if (uri == pagesRoot || uri.compare(0, pagesRoot.size() + 1, pagesRoot + "/") == 0)
        return staticFile(rq, admin + "/html" + uri.substr(pagesRoot.size()));

    std::vector<std::string> seg = segments(uri);
    if (seg.size() < 3 || !plainName(seg[0])) return REQ_NOACTION;
    const std::string& instance = seg[0];
    if (seg[1] == "icons") {
        if (seg.size() != 3 || !plainName(seg[2])) return REQ_NOACTION;
        return staticFile(rq, admin + "/html/" + seg[2]);
    }
    std::string cls;
    if (seg[1].compare(0, 6, "class-") == 0) {
        cls = seg[1].substr(6);
        if (!plainName(cls)) return REQ_NOACTION;
    } else if (seg[1] != "bin") {
        return REQ_NOACTION;
    }
    if (!programName(seg[2])) return REQ_NOACTION;
    const std::string prefix = "/" + instance + "/" + seg[1] + "/" + seg[2];
    setVar(rq, "path", admin + "/bin/" + seg[2]);
    if (uri.size() > prefix.size()) setVar(rq, "path-info", uri.substr(prefix.size()));
    setCgiWorkDir(rq, admin + "/bin");
    setCgiEnv(rq, "ORLEN_ROOT", root);
    setCgiEnv(rq, "SERVER_NAMES", instance);
    if (!cls.empty()) setCgiEnv(rq, "CLASS_NAME", cls);
    return REQ_PROCEED;
}

}  // namespace kxcore

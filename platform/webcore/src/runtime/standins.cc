// Server functions that created instances name and the stand-in gives a minimal behaviour:
// the statistics and CGI Init functions, match-browser, find-pathinfo, pfx2dir,
// unix-uri-clean, find-index, check-acl, and the Service functions the stand-in does not
// offer (imagemap, index-common: 501, the page says so). send-cgi lives in src/cgi, the
// administration server's functions in src/adminsrv.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "aclapi.h"
#include "adminsrv/adminsrv.h"
#include "cgi/cgi.h"
#include "runtime/builtins.h"
#include "runtime/funcs.h"
#include "runtime/settings.h"

namespace kxcore {

namespace {

int nothing(pblock*, Session*, Request*) { return REQ_PROCEED; }
int noAction(pblock*, Session*, Request*) { return REQ_NOACTION; }

int refuse(Session* sn, Request* rq, int code) {
    INThttp_status(sn, rq, code, nullptr);
    return REQ_ABORTED;
}

const char* uriOf(Request* rq) { return INTpblock_findval("uri", rq->reqpb); }

void setPath(Request* rq, const std::string& path) {
    if (pb_param* old = INTpblock_fr("path", rq->vars, 1)) INTparam_free(old);
    INTpblock_nvinsert("path", path.c_str(), rq->vars);
}

// NameTrans: a URI beginning with `from` maps to `dir` plus the rest of the URI.
int pfx2dir(pblock* pb, Session*, Request* rq) {
    const char* from = INTpblock_findval("from", pb);
    const char* dir = INTpblock_findval("dir", pb);
    const char* uri = uriOf(rq);
    if (!from || !dir || !uri) return REQ_NOACTION;
    size_t n = std::strlen(from);
    if (std::strncmp(uri, from, n) != 0) return REQ_NOACTION;
    setPath(rq, std::string(dir) + (uri + n));
    return REQ_PROCEED;  // the core adds the object named by `name`
}

// PathCheck: a URI holding a "." or ".." segment or "//" is refused.
int unixUriClean(pblock*, Session* sn, Request* rq) {
    const char* uri = uriOf(rq);
    if (!uri) return REQ_NOACTION;
    std::string u = uri;
    size_t q = u.find('?');
    if (q != std::string::npos) u.resize(q);
    if (u.find("//") != std::string::npos) return refuse(sn, rq, 403);
    size_t start = 0;
    while (start <= u.size()) {
        size_t end = u.find('/', start);
        if (end == std::string::npos) end = u.size();
        std::string seg = u.substr(start, end - start);
        if (seg == "." || seg == "..") return refuse(sn, rq, 403);
        start = end + 1;
    }
    return REQ_NOACTION;
}

// PathCheck: a path naming a directory gets the first existing name of index-names.
int findIndex(pblock* pb, Session*, Request* rq) {
    const char* names = INTpblock_findval("index-names", pb);
    const char* path = INTpblock_findval("path", rq->vars);
    struct stat st;
    if (!names || !path || ::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return REQ_NOACTION;
    std::string dir = path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::string list = names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty() && ::stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            setPath(rq, dir + name);
            return REQ_PROCEED;
        }
        start = end + 1;
    }
    return REQ_NOACTION;
}

// PathCheck: the ACL named by `acl` in config/generated.<ServerID>.acl, for the user
// "anyone" (the stand-in authenticates nobody); read for GET and HEAD, write otherwise.
int checkAcl(pblock* pb, Session* sn, Request* rq) {
    const char* name = INTpblock_findval("acl", pb);
    const char* method = INTpblock_findval("method", rq->reqpb);
    const std::string file =
        settings().configDir + "/generated." + settings().get("ServerID") + ".acl";
    const char* right = method && (!std::strcmp(method, "GET") || !std::strcmp(method, "HEAD")) ? "read" : "write";
    int allowed = -1;
    char* text = nullptr;
    if (name && ACL_FileGetAcl(nullptr, file.c_str(), name, &text, 0) == 0) {
        if (ACLListHandle* list = ACL_ParseString(nullptr, text)) {
            allowed = ACL_EvalRight(nullptr, list, name, "anyone", right);
            ACL_ListDestroy(nullptr, list);
        }
        std::free(text);
    }
    if (allowed == 1) return REQ_NOACTION;
    INTlog_error(LOG_SECURITY, "check-acl", sn, rq, "access to %s denied by ACL %s (%s)",
                 uriOf(rq) ? uriOf(rq) : "", name ? name : "(none)",
                 allowed < 0 ? "no such ACL" : "not allowed");
    return refuse(sn, rq, 403);
}

template <const char* Name>
int notOffered(pblock*, Session* sn, Request* rq) {
    const std::string text = std::string(Name) + " is not offered by this server";
    INTlog_error(LOG_FAILURE, Name, sn, rq, "%s", text.c_str());
    INTpblock_nvinsert("kx-errordesc", text.c_str(), rq->vars);  // the error page says so
    return refuse(sn, rq, 501);
}

constexpr char kImagemap[] = "imagemap";
constexpr char kIndexCommon[] = "index-common";

}  // namespace

void registerStandIns() {
    registerFunction("stats-init", nothing);
    registerFunction("init-cgi", nothing);
    registerFunction("match-browser", noAction);
    registerFunction("find-pathinfo", noAction);
    registerFunction("pfx2dir", pfx2dir);
    registerFunction("unix-uri-clean", unixUriClean);
    registerFunction("find-index", findIndex);
    registerFunction("check-acl", checkAcl);
    registerFunction("imagemap", notOffered<kImagemap>);
    registerFunction("index-common", notOffered<kIndexCommon>);
    registerFunction("send-cgi", sendCgi);
    registerAdminServerFunctions();
}

}  // namespace kxcore

// Built-in functions: document-root, assign-name, type-by-extension,
// force-type, send-file; the table entry for each built-in.
#include "runtime/builtins.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/accesslog.h"
#include "runtime/core.h"
#include "runtime/funcs.h"
#include "runtime/mime.h"
#include "runtime/response.h"
#include "runtime/timefmt.h"
#include "runtime/vserver.h"

namespace kxcore {

namespace {

// A path that climbs out of its root through a ".." segment.
bool climbs(const char* uri) {
    // A ".." counts only as a whole segment: "/a/../b" and "/.." match, while "/a..b" and "/..x"
    // do not.
    for (const char* p = uri; (p = std::strstr(p, "..")); p += 2) {
        bool startOk = p == uri || p[-1] == '/';
        bool endOk = p[2] == '\0' || p[2] == '/';
        if (startOk && endOk) return true;
    }
    return false;
}

// Gives the functions below one statement for refusing a request: the status is set first, then
// REQ_ABORTED goes back to the caller.
int abortWith(Session* sn, Request* rq, int code) {
    INThttp_status(sn, rq, code, nullptr);
    return REQ_ABORTED;
}

void setContentType(Request* rq, const char* type) { INTpblock_nvinsert("content-type", type, rq->srvhdrs); }

}  // namespace

int documentRoot(pblock* pb, Session* sn, Request* rq) {
    const char* root = INTpblock_findval("root", pb);
    const char* uri = INTpblock_findval("uri", rq->reqpb);
    if (!root) {
        INTlog_error(LOG_MISCONFIG, "document-root", sn, rq, "missing parameter root");
        return abortWith(sn, rq, 500);
    }
    if (!uri || uri[0] != '/') return REQ_NOACTION;
    if (climbs(uri)) return abortWith(sn, rq, 403);
    size_t rootLen = std::strlen(root);
    while (rootLen > 0 && root[rootLen - 1] == '/') --rootLen;
    // Built in the thread's own buffer: nothing between here and the insert waits.
    thread_local std::string path;
    path.assign(root, rootLen);
    path += uri;
    if (pb_param* old = INTpblock_fr("path", rq->vars, 1)) INTparam_free(old);
    INTpblock_nvinsert("path", path.c_str(), rq->vars);
    return REQ_PROCEED;
}

// Takes effect only through rq->os, by adding the named object to the request's object set.
// Without a from parameter it applies to every URI.
int assignName(pblock* pb, Session*, Request* rq) {
    const char* from = INTpblock_findval("from", pb);
    const char* name = INTpblock_findval("name", pb);
    const char* uri = INTpblock_findval("uri", rq->reqpb);
    if (!name || !uri) return REQ_NOACTION;
    if (from) {
        size_t n = std::strlen(from);
        // The prefix test ignores segment borders, so from "/cgi" also takes "/cgi-bin/x". A
        // pattern such as "*.cgi" matches through INTshexp_cmp, which returns 0 on a match.
        bool prefix = std::strncmp(uri, from, n) == 0;
        if (!prefix && INTshexp_cmp(uri, from) != 0) return REQ_NOACTION;
    }
    httpd_object* obj = findNamedObject(rq->core->vs, name);
    // A name that no object carries is passed over without a log entry.
    if (obj) INTobjset_add_object(obj, rq->os);
    return REQ_NOACTION;  // the other name translations still run
}

// Needs the path that name translation left in rq->vars. A content type set earlier wins, so
// directive order matters.
int typeByExtension(pblock*, Session*, Request* rq) {
    if (INTpblock_findval("content-type", rq->srvhdrs)) return REQ_NOACTION;
    const char* type = mimeTypeFor(INTpblock_findval("path", rq->vars));
    if (!type) return REQ_NOACTION;
    setContentType(rq, type);
    return REQ_PROCEED;
}

// Yields to an existing content type as typeByExtension does, so whichever of the two runs first
// decides.
int forceType(pblock* pb, Session*, Request* rq) {
    const char* type = INTpblock_findval("type", pb);
    if (!type || INTpblock_findval("content-type", rq->srvhdrs)) return REQ_NOACTION;
    setContentType(rq, type);
    return REQ_PROCEED;
}

int sendFile(pblock*, Session* sn, Request* rq) {
    const char* path = INTpblock_findval("path", rq->vars);
    if (!path) return abortWith(sn, rq, 404);
    struct stat* st = INTrequest_stat_path(path, rq);
    if (!st) return abortWith(sn, rq, 404);
    if (!S_ISREG(st->st_mode)) return abortWith(sn, rq, 403);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return abortWith(sn, rq, errno == ENOENT ? 404 : 403);
    if (pb_param* old = INTpblock_fr("content-length", rq->srvhdrs, 1)) INTparam_free(old);
    INTpblock_nvinsert("content-length", std::to_string(static_cast<long long>(st->st_size)).c_str(), rq->srvhdrs);
    char modified[kHttpDateSize];
    httpDateInto(st->st_mtime, modified);
    INTpblock_nvinsert("last-modified", modified, rq->srvhdrs);
    INThttp_status(sn, rq, 200, nullptr);
    // The header goes out with the first block of the file.
    char buf[65536];
    long long left = st->st_size;
    ssize_t n = left > 0 && rq->method_num != KX_METHOD_HEAD ? ::read(fd, buf, left < static_cast<long long>(sizeof buf) ? left : sizeof buf) : 0;
    if (n < 0) n = 0;
    int r = startResponse(sn, rq, buf, static_cast<size_t>(n));
    if (r != 0) {
        ::close(fd);
        return r == -2 ? REQ_PROCEED : REQ_EXIT;
    }
    left -= n;
    int result = left == 0 || n > 0 ? REQ_PROCEED : REQ_EXIT;
    while (left > 0 && result == REQ_PROCEED) {
        n = ::read(fd, buf, left < static_cast<long long>(sizeof buf) ? left : sizeof buf);
        if (n <= 0 || INTnet_write(sn->csd, buf, static_cast<int>(n)) < 0) {
            result = REQ_EXIT;  // the connection ends; the client sees a short body
            break;
        }
        left -= n;
    }
    ::close(fd);
    return result;
}

void registerBuiltins() {
    // Repeated or concurrent calls register the table a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        registerFunction("load-modules", loadModules);
        registerFunction("flex-init", flexInit);
        registerFunction("flex-log", flexLog);
        registerFunction("document-root", documentRoot);
        registerFunction("assign-name", assignName);
        registerFunction("type-by-extension", typeByExtension);
        registerFunction("force-type", forceType);
        registerFunction("send-file", sendFile);
        registerStandIns();
    });
}

}  // namespace kxcore

extern "C" KX_EXPORT struct stat* INTrequest_stat_path(const char* path, Request* rq) {
    if (!rq || !rq->core) return nullptr;
    if (!path) path = INTpblock_findval("path", rq->vars);
    if (!path) return nullptr;
    KxCoreRequest* c = rq->core;
    if (!c->statTried || !c->statPath.equals(path)) {
        c->statTried = true;
        c->statPath.set(c->arena, path, std::strlen(path));
        c->statOk = ::stat(path, &c->st) == 0;
    }
    return c->statOk ? &c->st : nullptr;
}

extern "C" KX_EXPORT VirtualServer* INTrequest_get_vs(Request* rq) { return rq && rq->core ? rq->core->vs : nullptr; }

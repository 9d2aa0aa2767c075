// Stage order: AuthTrans, NameTrans, PathCheck, ObjectType, Service, Error, AddLog.
#include "runtime/stages.h"

#include <fcntl.h>
#include <prio.h>
#include <private/pprio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "runtime/accesslog.h"
#include "runtime/core.h"
#include "runtime/errlog.h"
#include "runtime/fiberio.h"
#include "runtime/readahead.h"
#include "runtime/response.h"
#include "runtime/vserver.h"

namespace kxcore {

namespace {

// Drives one request through the directives of its objects. Each stage walks the object set from
// the last added to the first and hands its directives to call, which logs an unknown function and
// treats it as REQ_NOACTION. The result decides whether the stage goes on or ends, and runStages
// enters the next stage only on REQ_PROCEED. The object set is shared and grows on the way:
// nameTrans can add a named object, and addPathObjects those whose pattern fits the path. Logging
// runs whatever the outcome.
int call(Directive* d, Session* sn, Request* rq) {
    if (!d->fn) {
        INTlog_error(LOG_MISCONFIG, "core", sn, rq, "unknown function %s", d->fnName.c_str());
        return REQ_NOACTION;
    }
    return d->fn(d->pub.param, sn, rq);
}

// Objects of the request, most specific first ("default" last): the set as
// it was when the stage began (objects a function adds join the next stage).
// The set only grows, so its first count entries stay put.
class SpecificFirst {
public:
    explicit SpecificFirst(Request* rq) : os_(rq->os), count_(rq->os->size()) {}
    struct Iter {
        const httpd_objset* os;
        size_t left;
        httpd_object* operator*() const { return (*os)[left - 1]; }
        Iter& operator++() {
            --left;
            return *this;
        }
        bool operator!=(const Iter& o) const { return left != o.left; }
    };
    Iter begin() const { return {os_, count_}; }
    Iter end() const { return {os_, 0}; }

private:
    const httpd_objset* os_;
    size_t count_;
};

SpecificFirst specificFirst(Request* rq) { return SpecificFirst(rq); }

// Adds the ppath objects whose pattern matches the translated path.
void addPathObjects(Request* rq) {
    VirtualServer* vs = rq->core->vs;
    if (!vs) return;
    const char* path = INTpblock_findval("path", rq->vars);
    // Without a translated path, the URI itself is compared with the patterns.
    if (!path) path = INTpblock_findval("uri", rq->reqpb);
    if (!path) return;
    for (httpd_object* obj : vs->objects) {
        const char* pp = INTpblock_findval("ppath", obj->name);
        if (pp && INTshexp_cmp(path, pp) == 0) INTobjset_add_object(obj, rq->os);
    }
}

int authTrans(Session* sn, Request* rq) {
    for (httpd_object* obj : specificFirst(rq))
        for (Directive* d : obj->dirs[NSAPIAuthTrans]) {
            int r = call(d, sn, rq);
            if (r != REQ_NOACTION) return r;
        }
    return REQ_PROCEED;
}

int nameTrans(Session* sn, Request* rq) {
    for (httpd_object* obj : specificFirst(rq))
        for (Directive* d : obj->dirs[NSAPINameTrans]) {
            int r = call(d, sn, rq);
            if (r == REQ_NOACTION) continue;
            if (r == REQ_PROCEED) {
                // Only the directive that settled the translation can name an extra object. A
                // pfx2dir line with name="cgi" brings the object called cgi into the later stages,
                // ahead of those added before it.
                const char* name = INTpblock_findval("name", d->pub.param);
                if (httpd_object* named = findNamedObject(rq->core->vs, name)) INTobjset_add_object(named, rq->os);
            }
            return r;
        }
    return REQ_PROCEED;
}

// Unlike in AuthTrans or ObjectType, REQ_PROCEED does not end this stage. Later checks still run
// after an earlier one has succeeded, so a find-index that picks a file does not skip a check-acl
// behind it.
int pathCheck(Session* sn, Request* rq) {
    for (httpd_object* obj : specificFirst(rq))
        for (Directive* d : obj->dirs[NSAPIPathCheck]) {
            int r = call(d, sn, rq);
            if (r == REQ_ABORTED || r == REQ_EXIT) return r;
        }
    return REQ_PROCEED;
}

int objectType(Session* sn, Request* rq) {
    for (httpd_object* obj : specificFirst(rq))
        for (Directive* d : obj->dirs[NSAPIObjectType]) {
            int r = call(d, sn, rq);
            if (r != REQ_NOACTION) return r;
        }
    return REQ_PROCEED;
}

bool matches(pblock* pb, const char* param, const char* value) {
    const char* pattern = INTpblock_findval(param, pb);
    // A directive without the parameter accepts any value, and a missing value is compared as an
    // empty string.
    return !pattern || INTshexp_cmp(value ? value : "", pattern) == 0;
}

int service(Session* sn, Request* rq) {
    const char* method = INTpblock_findval("method", rq->reqpb);
    for (httpd_object* obj : specificFirst(rq))
        for (Directive* d : obj->dirs[NSAPIService]) {
            // Looked up again for each directive, since a function that returned REQ_NOACTION may
            // have changed the header.
            const char* type = INTpblock_findval("content-type", rq->srvhdrs);
            if (!matches(d->pub.param, "type", type) || !matches(d->pub.param, "method", method)) continue;
            int r = call(d, sn, rq);
            if (r != REQ_NOACTION) return r;
        }
    INTlog_error(LOG_MISCONFIG, "core", sn, rq, "no Service directive for %s %s", method ? method : "?",
                 INTpblock_findval("uri", rq->reqpb));
    // A status that a function has already set is kept.
    if (!rq->core->statusSet) INThttp_status(sn, rq, 500, nullptr);
    return REQ_ABORTED;
}

// Error directives (narrowed by their "code" parameter) may answer first.
void errorStage(Session* sn, Request* rq) {
    char code[16];
    std::snprintf(code, sizeof code, "%d", rq->core->statusSet ? rq->core->status : 500);
    for (httpd_object* obj : specificFirst(rq))
        for (Directive* d : obj->dirs[NSAPIError]) {
            const char* want = INTpblock_findval("code", d->pub.param);
            if (want && std::strcmp(code, want) != 0) continue;
            int r = call(d, sn, rq);
            if (r == REQ_PROCEED && rq->core->started) return;
            if (r == REQ_ABORTED || r == REQ_EXIT) break;
        }
    if (!rq->core->started) sendErrorPage(sn, rq);
}

void addLog(Session* sn, Request* rq) {
    // Each object once, also objects added while the request ran.
    for (size_t i = 0; i < rq->os->size(); ++i) {
        httpd_object* obj = (*rq->os)[i];
        bool dup = false;
        for (size_t j = 0; j < i && !dup; ++j) dup = (*rq->os)[j] == obj;
        if (dup) continue;
        for (Directive* d : obj->dirs[NSAPIAddLog])
            if (call(d, sn, rq) == REQ_ABORTED) rq->core->logAborted = true;
    }
    writeAccessLines(sn, rq);
}

// Ends the client connection at once with a reset: no lingering and no TLS
// close_notify, so the client can tell an answer that broke from one that
// ended. The connected socket's descriptor number is taken over by an
// unconnected socket (closing the connected one, with SO_LINGER 0), which the
// connection's own close later releases; the layers above never notice.
void resetClient(Session* sn) {
    if (!sn || !sn->csd) return;
    const int fd = PR_FileDesc2NativeHandle(sn->csd);
    if (fd < 0) return;
    const struct linger off = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    const int spare = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (spare < 0) return;  // the connection's close resets it then
    dup3(spare, fd, O_CLOEXEC);
    close(spare);
}

}  // namespace

void runStages(Session* sn, Request* rq) {
    int r = authTrans(sn, rq);
    if (r == REQ_PROCEED) {
        r = nameTrans(sn, rq);
        if (r == REQ_PROCEED) addPathObjects(rq);
    }
    if (r == REQ_PROCEED) r = pathCheck(sn, rq);
    if (r == REQ_PROCEED) r = objectType(sn, rq);
    if (r == REQ_PROCEED) r = service(sn, rq);
    // A header held for the first body bytes goes out as Service returns
    // (unless the connection ends with a reset).
    if (ReadAhead* ra = readAheadOf(sn->csd)) {
        if (r == REQ_EXIT) ra->held.clear();
        else flushHeld(sn->csd);
    }
    bool startedBefore = rq->core->started;
    if (r == REQ_ABORTED && !startedBefore) errorStage(sn, rq);
    // A function that failed or gave up after its header went out leaves the
    // stream undefined; so does a request no function answered.
    if (r == REQ_EXIT || (r == REQ_ABORTED && startedBefore) || !rq->core->started) rq->core->forceClose = true;
    // REQ_EXIT: the function found the exchange broken (the client gone, or
    // an answer that cannot be completed); the connection ends with a reset.
    if (r == REQ_EXIT) resetClient(sn);
    addLog(sn, rq);
}

}  // namespace kxcore

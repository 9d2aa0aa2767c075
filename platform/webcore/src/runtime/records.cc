// Session and Request records as plug-ins see them.
#include "runtime/records.h"

#include <cstring>

#include "runtime/objects.h"

namespace kxcore {

Session* newSession(PRFileDesc* csd, const std::string& ip, ReadAhead* ra) {
    auto* sn = new Session;
    sn->client = INTpblock_create(11);
    INTpblock_nvinsert("ip", ip.c_str(), sn->client);
    sn->csd = csd;
    sn->core = new KxCoreSession;
    sn->core->ra = ra;
    return sn;
}

void freeSession(Session* sn) {
    if (!sn) return;
    INTpblock_free(sn->client);
    if (sn->core->ownClient) INTpblock_free(sn->core->ownClient);
    if (sn->core->tlsVars) INTpblock_free(sn->core->tlsVars);
    delete sn->core;
    delete sn;
}

namespace {

// Whether two blocks hold the same entries in the same places (a copy that
// nobody changed); compares without allocating.
bool sameEntries(const pblock* a, const pblock* b) {
    if (a->hsize != b->hsize) return false;
    for (int i = 0; i < a->hsize; ++i) {
        const pb_entry* x = a->ht[i];
        const pb_entry* y = b->ht[i];
        for (; x && y; x = x->next, y = y->next)
            if (std::strcmp(x->param->name, y->param->name) != 0 ||
                std::strcmp(x->param->value ? x->param->value : "", y->param->value ? y->param->value : "") != 0)
                return false;
        if (x || y) return false;
    }
    return true;
}

void restoreClientFacts(Session* sn) {
    if (!sn || !sn->core) return;
    // The first request finds the facts as the connection set them up (its
    // address, and after a TLS handshake the handshake's facts); later ones
    // get a fresh copy of those, whatever an earlier request put there.
    if (!sn->core->ownClient) {
        sn->core->ownClient = INTpblock_dup(sn->client);
        return;
    }
    if (sameEntries(sn->client, sn->core->ownClient)) return;
    pblock* fresh = INTpblock_dup(sn->core->ownClient);
    if (!fresh) return;
    INTpblock_free(sn->client);
    sn->client = fresh;
}

}  // namespace

Request* newRequest(Session* sn, const RequestLine& line, VirtualServer* vs) {
    restoreClientFacts(sn);
    auto* rq = new Request;
    rq->vars = INTpblock_create(11);
    rq->reqpb = INTpblock_create(7);
    rq->headers = INTpblock_create(static_cast<int>(line.headers.size()) + 11);
    rq->srvhdrs = INTpblock_create(11);
    INTpblock_nvinsert("method", line.method.c_str(), rq->reqpb);
    INTpblock_nvinsert("uri", line.path.c_str(), rq->reqpb);
    if (line.hasQuery) INTpblock_nvinsert("query", line.query.c_str(), rq->reqpb);
    INTpblock_nvinsert("protocol", line.protocol.c_str(), rq->reqpb);
    INTpblock_nvinsert("clf-request", line.clf.c_str(), rq->reqpb);
    for (const auto& [n, v] : line.headers) INTpblock_nvinsert(n.c_str(), v.c_str(), rq->headers);
    if (sn && sn->core && sn->core->tlsVars) {
        pblock* tv = sn->core->tlsVars;
        for (int i = 0; i < tv->hsize; ++i)
            for (pb_entry* e = tv->ht[i]; e; e = e->next)
                INTpblock_nvinsert(e->param->name, e->param->value, rq->vars);
    }
    rq->os = INTobjset_create();
    if (vs && vs->defaultObj) INTobjset_add_object(vs->defaultObj, rq->os);
    rq->tmpos = nullptr;
    rq->protv_num = static_cast<short>(line.protv);
    rq->method_num = static_cast<short>(line.methodNum);
    rq->core = new KxCoreRequest;
    rq->core->vs = vs;
    return rq;
}

void freeRequest(Request* rq) {
    if (!rq) return;
    INTpblock_free(rq->vars);
    INTpblock_free(rq->reqpb);
    INTpblock_free(rq->headers);
    INTpblock_free(rq->srvhdrs);
    if (rq->tmpos) {
        for (httpd_object* obj : rq->tmpos->objs) freeObject(obj);
        delete rq->tmpos;
    }
    delete rq->os;
    delete rq->core;
    delete rq;
}

}  // namespace kxcore

// Session and Request records as plug-ins see them.
#include "runtime/records.h"

#include "runtime/objects.h"

namespace kxcore {

// Builds and frees the records that carry a connection and its requests. newSession() holds what
// lasts as long as the connection; newRequest() spreads a parsed request line over name/value
// blocks and links it to a virtual server. Each record must go back through its matching free
// function, which also releases its blocks and core part.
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
    // newSession() does not create tlsVars, so it may be absent.
    if (sn->core->tlsVars) INTpblock_free(sn->core->tlsVars);
    delete sn->core;
    delete sn;
}

Request* newRequest(Session* sn, const RequestLine& line, VirtualServer* vs) {
    auto* rq = new Request;
    rq->vars = INTpblock_create(11);
    rq->reqpb = INTpblock_create(7);
    // The table grows with the header count, 20 headers giving 31 slots, which keeps the chains
    // short.
    rq->headers = INTpblock_create(static_cast<int>(line.headers.size()) + 11);
    rq->srvhdrs = INTpblock_create(11);
    INTpblock_nvinsert("method", line.method.c_str(), rq->reqpb);
    INTpblock_nvinsert("uri", line.path.c_str(), rq->reqpb);
    if (line.hasQuery) INTpblock_nvinsert("query", line.query.c_str(), rq->reqpb);
    INTpblock_nvinsert("protocol", line.protocol.c_str(), rq->reqpb);
    INTpblock_nvinsert("clf-request", line.clf.c_str(), rq->reqpb);
    for (const auto& [n, v] : line.headers) INTpblock_nvinsert(n.c_str(), v.c_str(), rq->headers);
    // Copied into each request's own vars, so the session's block is left unchanged.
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
    // Objects in tmpos belong to the request and are freed with it. Those in os, such as the
    // virtual server's default object, are shared, so just the set is deleted.
    if (rq->tmpos) {
        for (httpd_object* obj : rq->tmpos->objs) freeObject(obj);
        delete rq->tmpos;
    }
    delete rq->os;
    delete rq->core;
    delete rq;
}

}  // namespace kxcore

// Session and Request records as plug-ins see them.
#include "runtime/records.h"

#include <cstring>

#include <new>

#include "kxapi/arena.h"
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

namespace {

// The request's records in one piece (in the arena, or on the heap when the
// arena has no room).
struct RequestRecord {
    Request pub{};
    KxCoreRequest core;
    httpd_objset os;
};

}  // namespace

char* RequestText::set(RequestArena* a, const char* s, size_t n) {
    char* copy = arenaStrndup(a, s, n);
    if (!copy) {
        heap_.assign(s, n);
        copy = heap_.data();
    }
    p_ = copy;
    return copy;
}

bool RequestText::equals(const char* s) const { return p_ && std::strcmp(p_, s) == 0; }

Request* newRequest(Session* sn, const RequestLine& line, VirtualServer* vs) {
    restoreClientFacts(sn);
    RequestArena* a = arenaCreate();
    void* mem = arenaAlloc(a, sizeof(RequestRecord));
    RequestRecord* r = mem ? new (mem) RequestRecord : new RequestRecord;
    Request* rq = &r->pub;
    rq->vars = arenaPblockCreate(a, 11);
    rq->reqpb = arenaPblockCreate(a, 7);
    rq->headers = arenaPblockCreate(a, static_cast<int>(line.headerCount) + 11);
    rq->srvhdrs = arenaPblockCreate(a, 11);
    pblockInsert(rq->reqpb, "method", line.method);
    if (pb_param* uri = pblockInsert(rq->reqpb, "uri", line.path); uri && line.decodePath)
        INTutil_uri_unescape(uri->value);
    if (line.hasQuery) pblockInsert(rq->reqpb, "query", line.query);
    pblockInsert(rq->reqpb, "protocol", line.protocol);
    pblockInsert(rq->reqpb, "clf-request", line.clf);
    for (size_t i = 0; i < line.headerCount; ++i) pblockInsert(rq->headers, line.headers[i].name, line.headers[i].value);
    if (sn && sn->core && sn->core->tlsVars) {
        pblock* tv = sn->core->tlsVars;
        for (int i = 0; i < tv->hsize; ++i)
            for (pb_entry* e = tv->ht[i]; e; e = e->next)
                INTpblock_nvinsert(e->param->name, e->param->value, rq->vars);
    }
    rq->os = &r->os;
    if (vs && vs->defaultObj) INTobjset_add_object(vs->defaultObj, rq->os);
    rq->tmpos = nullptr;
    rq->protv_num = static_cast<short>(line.protv);
    rq->method_num = static_cast<short>(line.methodNum);
    rq->core = &r->core;
    rq->core->arena = a;
    rq->core->vs = vs;
    return rq;
}

void freeRequest(Request* rq) {
    if (!rq) return;
    // What plug-ins linked into the blocks from the heap goes first; the
    // arena then releases the rest at once.
    INTpblock_free(rq->vars);
    INTpblock_free(rq->reqpb);
    INTpblock_free(rq->headers);
    INTpblock_free(rq->srvhdrs);
    if (rq->tmpos) {
        for (httpd_object* obj : *rq->tmpos) freeObject(obj);
        delete rq->tmpos;
    }
    auto* r = reinterpret_cast<RequestRecord*>(rq);
    RequestArena* a = r->core.arena;
    if (inArena(r)) r->~RequestRecord();
    else delete r;
    arenaDestroy(a);
}

}  // namespace kxcore

// Test module: records the order in which the core runs Init functions,
// virtual-server callbacks and directive callbacks.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "kxapi.h"
#include "recorder.h"

namespace {

std::string gFile;
std::mutex gMutex;
std::set<const pblock*> gEarlyBlocks;      // Init blocks seen in the early pass
std::set<const pblock*> gDirectiveBlocks;  // blocks handed to directive-init
bool gRegistered = false;

void record(const std::string& line) { recordLine(gFile, line); }

std::string tagOf(pblock* pb) {
    const char* t = INTpblock_findval("tag", pb);
    return t ? t : "?";
}

}  // namespace

extern "C" {

KX_EXPORT int order_service(pblock* pb, Session* sn, Request* rq);

int order_vs_init(VirtualServer*) {
    record("vs-init");
    return REQ_PROCEED;
}

void order_vs_destroy(VirtualServer*) { record("vs-destroy"); }

int order_directive_init(const directive* d, VirtualServer*) {
    {
        std::lock_guard<std::mutex> g(gMutex);
        gDirectiveBlocks.insert(d->param);
    }
    const char* id = INTpblock_findval("id", d->param);
    record(std::string("directive-init ") + (id ? id : "?"));
    INTpblock_nvinsert("kx-marked", "yes", d->param);
    return REQ_PROCEED;
}

// Init: "early <tag>", and "late <tag> same-block=yes|no" in the late pass.
// ask-late=yes asks for the late pass by putting LateInit into the block.
KX_EXPORT int order_init(pblock* pb, Session*, Request*) {
    const char* file = INTpblock_findval("file", pb);
    if (file) gFile = file;
    std::lock_guard<std::mutex> g(gMutex);
    if (!conf_is_late_init(pb)) {
        gEarlyBlocks.insert(pb);
        record("early " + tagOf(pb));
        const char* ask = INTpblock_findval("ask-late", pb);
        if (ask && INTutil_getboolean(ask, 0)) INTpblock_nvinsert("LateInit", "yes", pb);
        const char* fail = INTpblock_findval("fail", pb);
        if (fail && INTutil_getboolean(fail, 0)) {
            INTpblock_nvinsert("error", "order-init was told to fail", pb);
            return REQ_ABORTED;
        }
        return REQ_PROCEED;
    }
    record("late " + tagOf(pb) + " same-block=" + (gEarlyBlocks.count(pb) ? "yes" : "no"));
    if (!gRegistered) {
        gRegistered = true;
        INTvs_register_cb(order_vs_init, order_vs_destroy);
        INTvs_directive_register_cb(order_service, order_directive_init, nullptr);
    }
    return REQ_PROCEED;
}

// Service: tells whether its block is the one directive-init saw.
KX_EXPORT int order_service(pblock* pb, Session* sn, Request* rq) {
    bool seen;
    {
        std::lock_guard<std::mutex> g(gMutex);
        seen = gDirectiveBlocks.count(pb) != 0;
    }
    const char* marked = INTpblock_findval("kx-marked", pb);
    std::string body = std::string("seen=") + (seen ? "yes" : "no") + "\nmarked=" + (marked ? marked : "no") + "\n";
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INTpblock_nvinsert("content-length", std::to_string(body.size()).c_str(), rq->srvhdrs);
    INThttp_status(sn, rq, 200, nullptr);
    if (INThttp_start_response(sn, rq) == 0) INTnet_write(sn->csd, body.data(), static_cast<int>(body.size()));
    return REQ_PROCEED;
}

}  // extern "C"

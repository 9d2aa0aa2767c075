// Test module: functions that show what the core hands to a plug-in and how
// it treats their results.
#include <prinrval.h>
#include <prio.h>
#include <prnetdb.h>
#include <prthread.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kxapi.h"
#include "recorder.h"

namespace {

void dumpBlock(std::string& out, const char* prefix, const pblock* pb) {
    for (int i = 0; i < pb->hsize; ++i)
        for (pb_entry* e = pb->ht[i]; e; e = e->next)
            out += std::string(prefix) + e->param->name + "=" + (e->param->value ? e->param->value : "") + "\n";
}

int answer(Session* sn, Request* rq, const std::string& body, int code = 200) {
    if (pb_param* pp = INTpblock_fr("content-type", rq->srvhdrs, 1)) INTparam_free(pp);
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INTpblock_nvinsert("content-length", std::to_string(body.size()).c_str(), rq->srvhdrs);
    INThttp_status(sn, rq, code, nullptr);
    int r = INThttp_start_response(sn, rq);
    if (r == -2) return REQ_PROCEED;
    if (r < 0) return REQ_EXIT;
    return INTnet_write(sn->csd, body.data(), static_cast<int>(body.size())) < 0 ? REQ_EXIT : REQ_PROCEED;
}

}  // namespace

extern "C" {

// Init: records "early facts" / "late facts".
KX_EXPORT int facts_init(pblock* pb, Session*, Request*) {
    const char* file = INTpblock_findval("file", pb);
    recordLine(file ? file : "", conf_is_late_init(pb) ? "late facts" : "early facts");
    return REQ_PROCEED;
}

// Service: the session's client data, the request variables, the request
// line and the headers as key=value lines.
KX_EXPORT int dump_facts(pblock*, Session* sn, Request* rq) {
    std::string out;
    dumpBlock(out, "client.", sn->client);
    dumpBlock(out, "vars.", rq->vars);
    dumpBlock(out, "reqpb.", rq->reqpb);
    dumpBlock(out, "headers.", rq->headers);
    out += "protv_num=" + std::to_string(rq->protv_num) + "\n";
    out += "method_num=" + std::to_string(rq->method_num) + "\n";
    return answer(sn, rq, out);
}

// Service: reads the request body (content-length bytes) the way a proxy
// does: PR_Poll on sn->csd, then INTnet_read without waiting.
KX_EXPORT int read_body(pblock*, Session* sn, Request* rq) {
    const char* cl = INTpblock_findval("content-length", rq->headers);
    long long want = cl ? std::atoll(cl) : 0;
    PRPollDesc pd = {sn->csd, PR_POLL_READ, 0};
    int readyAtOnce = PR_Poll(&pd, 1, PR_INTERVAL_NO_WAIT) == 1 ? 1 : 0;
    std::string body;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<long long>(body.size()) < want && std::chrono::steady_clock::now() < end) {
        pd.out_flags = 0;
        if (PR_Poll(&pd, 1, PR_MillisecondsToInterval(200)) != 1) continue;
        long long left = want - static_cast<long long>(body.size());
        int n = INTnet_read(sn->csd, buf, left < static_cast<long long>(sizeof buf) ? static_cast<int>(left) : 4096,
                            NET_NOWAIT);
        if (n == 0) break;
        if (n < 0) continue;
        body.append(buf, static_cast<size_t>(n));
    }
    return answer(sn, rq,
                  "ready-at-once=" + std::to_string(readyAtOnce) + "\nlength=" + std::to_string(body.size()) +
                      "\nbody=" + body + "\n");
}

// Service: status "code" (503) and var kx-errordesc "desc", then -1.
KX_EXPORT int fail_desc(pblock* pb, Session* sn, Request* rq) {
    const char* code = INTpblock_findval("code", pb);
    const char* desc = INTpblock_findval("desc", pb);
    INThttp_status(sn, rq, code ? std::atoi(code) : 503, INTpblock_findval("reason", pb));
    if (desc) INTpblock_nvinsert("kx-errordesc", desc, rq->vars);
    return REQ_ABORTED;
}

// AuthTrans: answers like a health ping. Adds an object holding an AddLog
// directive (addlog-abort) to the request's sets, sets 200 "Pong" and
// kx-errordesc, and returns -1 so that the core sends its page.
KX_EXPORT int ping_auth(pblock*, Session* sn, Request* rq) {
    if (!INTpblock_findval("proxy-ping", rq->headers)) return REQ_NOACTION;
    pblock* name = INTpblock_create(3);
    INTpblock_nvinsert("ppath", "*", name);
    httpd_object* obj = INTobject_create(7, name);
    pblock* dir = INTpblock_create(3);
    INTpblock_nvinsert("fn", "addlog-abort", dir);
    INTpblock_nvinsert("Directive", "AddLog", dir);
    INTobject_add_directive(6, dir, nullptr, obj);
    if (!rq->tmpos) rq->tmpos = INTobjset_create();
    INTobjset_add_object(obj, rq->tmpos);
    INTobjset_add_object(obj, rq->os);
    INThttp_status(sn, rq, 200, "Pong");
    INTpblock_nvinsert("kx-errordesc", "The server is operational.", rq->vars);
    return REQ_ABORTED;
}

// Error: answers with its own page, keeping the status the request got.
KX_EXPORT int custom_error(pblock*, Session* sn, Request* rq) {
    static const char body[] = "custom error page\n";
    if (pb_param* pp = INTpblock_fr("content-type", rq->srvhdrs, 1)) INTparam_free(pp);
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INTpblock_nvinsert("content-length", std::to_string(sizeof body - 1).c_str(), rq->srvhdrs);
    if (INThttp_start_response(sn, rq) == 0) INTnet_write(sn->csd, body, sizeof body - 1);
    return REQ_PROCEED;
}

// AddLog: -1, which keeps the request out of the access log.
KX_EXPORT int addlog_abort(pblock*, Session*, Request*) { return REQ_ABORTED; }

// Service: declares a Content-Length of 100 and sends 10 bytes.
KX_EXPORT int short_body(pblock*, Session* sn, Request* rq) {
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INTpblock_nvinsert("content-length", "100", rq->srvhdrs);
    INThttp_status(sn, rq, 200, nullptr);
    if (INThttp_start_response(sn, rq) != 0) return REQ_PROCEED;
    INTnet_write(sn->csd, "0123456789", 10);
    return REQ_PROCEED;
}

// Service: a body without a declared length.
KX_EXPORT int no_length(pblock*, Session* sn, Request* rq) {
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INThttp_status(sn, rq, 200, nullptr);
    if (INThttp_start_response(sn, rq) != 0) return REQ_PROCEED;
    INTnet_write(sn->csd, "no length here\n", 15);
    return REQ_PROCEED;
}

// Service: waits "ms" milliseconds, then answers "slow done".
KX_EXPORT int slow_answer(pblock* pb, Session* sn, Request* rq) {
    const char* ms = INTpblock_findval("ms", pb);
    PR_Sleep(PR_MillisecondsToInterval(static_cast<PRUint32>(ms ? std::atoi(ms) : 500)));
    return answer(sn, rq, "slow done\n");
}

// Service: sends its response header ("waiting", length 7 plus what a
// "write" wait sends), then blocks in one wait of the interface for up to
// "seconds" (default 20): "read" (the request body through INTnet_read with
// a time-out), "poll" (PR_Poll on a socket the function connects to "port",
// which never answers), "write" (INTnet_write of 64 MiB to a client that does
// not read), "sleep" (PR_Sleep), "stall" (first holds its thread for
// "block" seconds without the interface, as a long computation would, then
// reads as "read" does) or "hold" (only holds its thread so); then the body
// "waited\n".
KX_EXPORT int block_wait(pblock* pb, Session* sn, Request* rq) {
    const char* kind = INTpblock_findval("wait", pb);
    const char* secs = INTpblock_findval("seconds", pb);
    const int seconds = secs ? std::atoi(secs) : 20;
    const std::string what = kind ? kind : "sleep";
    const size_t bulk = what == "write" ? (64u << 20) : what == "part" ? 7 : 0;
    if (pb_param* pp = INTpblock_fr("content-type", rq->srvhdrs, 1)) INTparam_free(pp);
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INTpblock_nvinsert("content-length", std::to_string(7 + bulk).c_str(), rq->srvhdrs);
    INThttp_status(sn, rq, 200, nullptr);
    if (INThttp_start_response(sn, rq) < 0) return REQ_EXIT;
    if (what == "stall" || what == "hold") {
        const char* block = INTpblock_findval("block", pb);
        std::this_thread::sleep_for(std::chrono::seconds(block ? std::atoi(block) : 1));
    }
    if (what == "read" || what == "stall") {
        char buf[64];
        INTnet_read(sn->csd, buf, sizeof buf, seconds);
    } else if (what == "poll") {
        const char* port = INTpblock_findval("port", pb);
        PRFileDesc* fd = PR_NewTCPSocket();
        PRNetAddr addr;
        PR_InitializeNetAddr(PR_IpAddrLoopback, static_cast<PRUint16>(port ? std::atoi(port) : 0), &addr);
        if (fd && PR_Connect(fd, &addr, PR_SecondsToInterval(5)) == PR_SUCCESS) {
            PRPollDesc pd = {fd, PR_POLL_READ, 0};
            PR_Poll(&pd, 1, PR_SecondsToInterval(static_cast<PRUint32>(seconds)));
        }
        if (fd) PR_Close(fd);
    } else if (what == "part") {
        // Part of the body, then a sleep: the part must reach the client meanwhile.
        if (INTnet_write(sn->csd, "before\n", 7) < 0) return REQ_EXIT;
        PR_Sleep(PR_SecondsToInterval(static_cast<PRUint32>(seconds)));
    } else if (what == "write") {
        std::string data(bulk, 'x');
        if (INTnet_write(sn->csd, data.data(), static_cast<int>(data.size())) < 0) return REQ_EXIT;
    } else if (what != "hold") {
        PR_Sleep(PR_SecondsToInterval(static_cast<PRUint32>(seconds)));
    }
    return INTnet_write(sn->csd, "waited\n", 7) < 0 ? REQ_EXIT : REQ_PROCEED;
}

// Service: the URL INThttp_uri2url_dynamic gives for "prefix" and the request's uri.
KX_EXPORT int url_of(pblock* pb, Session* sn, Request* rq) {
    const char* prefix = INTpblock_findval("prefix", pb);
    char* url = INThttp_uri2url_dynamic(prefix ? prefix : "", INTpblock_findval("uri", rq->reqpb), sn, rq);
    std::string body = std::string(url ? url : "(null)") + "\n";
    INTsystem_free(url);
    return answer(sn, rq, body);
}

}  // extern "C"

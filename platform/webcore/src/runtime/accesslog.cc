// Access logs in the flex format: %Ses->client.x%, %Req->vars.x%,
// %Req->reqpb.x%, %Req->headers.x%, %Req->srvhdrs.x%, %SYSDATE%.
#include "runtime/accesslog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "identity/identity.h"
#include "runtime/core.h"
#include "runtime/timefmt.h"

namespace kxcore {

const char* const kCommonLogFormat =
    "%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
    "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%";

namespace {

struct AccessLog {
    int fd = -1;
    std::string format;
    ~AccessLog() {
        if (fd >= 0) ::close(fd);
    }
};

std::mutex gMutex;
std::map<std::string, std::shared_ptr<AccessLog>> gLogs;

std::string lookup(const std::string& token, Session* sn, Request* rq) {
    if (token == "SYSDATE") return logTime();
    auto field = [&](const char* prefix, pblock* pb) -> const char* {
        size_t n = std::strlen(prefix);
        if (!pb || token.compare(0, n, prefix) != 0) return nullptr;
        return INTpblock_findval(token.c_str() + n, pb);
    };
    const char* v = nullptr;
    if (token.compare(0, 12, "Ses->client.") == 0) v = sn ? field("Ses->client.", sn->client) : nullptr;
    else if (token == "Req->srvhdrs.clf-status" && rq && rq->core)
        return std::to_string(rq->core->status);
    else if (rq) {
        v = field("Req->vars.", rq->vars);
        if (!v) v = field("Req->reqpb.", rq->reqpb);
        if (!v) v = field("Req->headers.", rq->headers);
        if (!v) v = field("Req->srvhdrs.", rq->srvhdrs);
    }
    return v && *v ? v : "-";
}

}  // namespace

std::string formatAccessLine(const std::string& format, Session* sn, Request* rq) {
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        size_t pct = format.find('%', i);
        if (pct == std::string::npos) {
            out.append(format, i, std::string::npos);
            break;
        }
        out.append(format, i, pct - i);
        size_t close = format.find('%', pct + 1);
        if (close == std::string::npos) {
            out.append(format, pct, std::string::npos);
            break;
        }
        out += lookup(format.substr(pct + 1, close - pct - 1), sn, rq);
        i = close + 1;
    }
    return out;
}

bool defineAccessLog(const std::string& name, const std::string& path, const std::string& format,
                     std::string& err) {
    auto log = std::make_shared<AccessLog>();
    log->fd = openServerFile(path, O_APPEND, err);
    if (log->fd < 0) {
        err = "access log: " + err;
        return false;
    }
    log->format = format.empty() ? kCommonLogFormat : format;
    std::lock_guard<std::mutex> g(gMutex);
    gLogs[name] = log;
    return true;
}

bool accessLogDefined(const std::string& name) {
    std::lock_guard<std::mutex> g(gMutex);
    return gLogs.count(name) != 0;
}

void writeAccessLines(Session* sn, Request* rq) {
    KxCoreRequest* c = rq->core;
    if (c->logAborted) return;
    for (const auto& name : c->pendingLogs) {
        std::shared_ptr<AccessLog> log;
        {
            std::lock_guard<std::mutex> g(gMutex);
            auto it = gLogs.find(name);
            if (it != gLogs.end()) log = it->second;
        }
        if (!log) continue;
        std::string line = formatAccessLine(log->format, sn, rq) + "\n";
        ssize_t n = ::write(log->fd, line.data(), line.size());
        (void)n;
    }
}

void closeAccessLogs() {
    std::lock_guard<std::mutex> g(gMutex);
    gLogs.clear();
}

int flexInit(pblock* pb, Session*, Request*) {
    std::map<std::string, std::string> paths, formats;
    for (int i = 0; i < pb->hsize; ++i)
        for (pb_entry* e = pb->ht[i]; e; e = e->next) {
            std::string n = e->param->name, v = e->param->value ? e->param->value : "";
            if (n == "fn" || n == "LateInit") continue;
            if (n.compare(0, 7, "format.") == 0) formats[n.substr(7)] = v;
            else paths[n] = v;
        }
    for (const auto& [name, path] : paths) {
        std::string err;
        if (!defineAccessLog(name, path, formats[name], err)) {
            INTpblock_nvinsert("error", err.c_str(), pb);
            return REQ_ABORTED;
        }
    }
    return REQ_PROCEED;
}

int flexLog(pblock* pb, Session*, Request* rq) {
    const char* name = INTpblock_findval("name", pb);
    rq->core->pendingLogs.push_back(name ? name : "access");
    return REQ_PROCEED;
}

}  // namespace kxcore

// Access logs in the flex format: %Ses->client.x%, %Req->vars.x%,
// %Req->reqpb.x%, %Req->headers.x%, %Req->srvhdrs.x%, %SYSDATE%.
#include "runtime/accesslog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "identity/identity.h"
#include "runtime/core.h"
#include "runtime/timefmt.h"

namespace kxcore {

// Expands flex format strings into log lines and appends them to named files. flexInit opens the
// logs from its parameter block, flexLog only queues a log name on the request, and
// writeAccessLines later formats and writes a line for each queued name that is defined. A line
// therefore shows the request's values at writing time, not those at the time of flexLog. The
// table of logs is shared and guarded by gMutex.
const char* const kCommonLogFormat =
    "%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
    "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%";

namespace {

// Owns its descriptor and closes it when the last shared_ptr goes. The -1 default means a failed
// open has nothing to close.
struct AccessLog {
    int fd = -1;
    std::string format;
    ~AccessLog() {
        if (fd >= 0) ::close(fd);
    }
};

std::mutex gMutex;
std::map<std::string, std::shared_ptr<AccessLog>, std::less<>> gLogs;
// Bumped whenever gLogs changes, so threads that keep their own copy of the
// name-to-log table (the scheduler threads) know to take it again.
std::atomic<unsigned> gLogsVersion{1};

// Writes all of data to fd; O_APPEND puts each write at the end whole.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void appendAccessLine(std::string& out, std::string_view format, Session* sn, Request* rq);

// Whole lines held by one scheduler thread, per log, in the order written.
constexpr size_t kBufferLimit = 64 * 1024;

struct LineBuffer {
    std::vector<std::pair<std::shared_ptr<AccessLog>, std::string>> logs;
    size_t bytes = 0;
    // The thread's copy of the name-to-log table, used without the lock
    // while gLogsVersion stays the same.
    unsigned version = 0;
    std::vector<std::pair<std::string, std::shared_ptr<AccessLog>>> names;

    const std::shared_ptr<AccessLog>* find(std::string_view name) {
        if (version != gLogsVersion.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> g(gMutex);
            names.assign(gLogs.begin(), gLogs.end());
            version = gLogsVersion.load(std::memory_order_relaxed);
        }
        for (const auto& [n, l] : names)
            if (n == name) return &l;
        return nullptr;
    }

    // Appends the request's line for log to the log's buffer (whose room
    // stays from write to write, so a line costs no allocation).
    void add(const std::shared_ptr<AccessLog>& log, Session* sn, Request* rq) {
        std::string* buf = nullptr;
        for (auto& [l, b] : logs)
            if (l == log) buf = &b;
        if (!buf) {
            logs.emplace_back(log, std::string());
            buf = &logs.back().second;
        }
        size_t before = buf->size();
        appendAccessLine(*buf, log->format, sn, rq);
        buf->push_back('\n');
        bytes += buf->size() - before;
        if (bytes >= kBufferLimit) flush();
    }
    void flush() {
        if (bytes == 0) return;
        for (auto& [l, b] : logs) {
            writeAll(l->fd, b.data(), b.size());
            b.clear();
        }
        bytes = 0;
    }
};

thread_local LineBuffer* tBuffer = nullptr;

// Appends the value a format token names ("-" when missing or empty).
void appendField(std::string& out, std::string_view token, Session* sn, Request* rq) {
    if (token == "SYSDATE") {
        out += logTimeText();
        return;
    }
    if (token == "Req->srvhdrs.clf-status" && rq && rq->core) {
        char status[16];
        int n = std::snprintf(status, sizeof status, "%d", rq->core->status);
        out.append(status, static_cast<size_t>(n));
        return;
    }
    // The entry name as a NUL-terminated text, without allocating.
    char name[256];
    auto field = [&](std::string_view prefix, pblock* pb) -> const char* {
        if (!pb || token.substr(0, prefix.size()) != prefix) return nullptr;
        std::string_view n = token.substr(prefix.size());
        if (n.size() >= sizeof name) return INTpblock_findval(std::string(n).c_str(), pb);
        std::memcpy(name, n.data(), n.size());
        name[n.size()] = '\0';
        return INTpblock_findval(name, pb);
    };
    const char* v = nullptr;
    if (token.substr(0, 12) == "Ses->client.") v = sn ? field("Ses->client.", sn->client) : nullptr;
    else if (rq) {
        v = field("Req->vars.", rq->vars);
        if (!v) v = field("Req->reqpb.", rq->reqpb);
        if (!v) v = field("Req->headers.", rq->headers);
        if (!v) v = field("Req->srvhdrs.", rq->srvhdrs);
    }
    out += v && *v ? v : "-";
}

// Appends the expansion of a flex format for one request.
void appendAccessLine(std::string& out, std::string_view format, Session* sn, Request* rq) {
    size_t i = 0;
    while (i < format.size()) {
        size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, pct - i));
        size_t close = format.find('%', pct + 1);
        if (close == std::string_view::npos) {
            out.append(format.substr(pct));
            break;
        }
        appendField(out, format.substr(pct + 1, close - pct - 1), sn, rq);
        i = close + 1;
    }
}

}  // namespace

std::string formatAccessLine(const std::string& format, Session* sn, Request* rq) {
    std::string out;
    appendAccessLine(out, format, sn, rq);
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
    gLogsVersion.fetch_add(1, std::memory_order_release);
    return true;
}

bool accessLogDefined(const std::string& name) {
    std::lock_guard<std::mutex> g(gMutex);
    return gLogs.count(name) != 0;
}

void writeAccessLines(Session* sn, Request* rq) {
    KxCoreRequest* c = rq->core;
    if (c->logAborted) return;
    for (size_t i = 0; i < c->pendingCount; ++i) {
        const char* name = i < KxCoreRequest::kInlineLogs ? c->pendingLogs[i]
                                                            : c->morePendingLogs[i - KxCoreRequest::kInlineLogs];
        if (tBuffer) {
            if (const std::shared_ptr<AccessLog>* log = tBuffer->find(name)) tBuffer->add(*log, sn, rq);
            continue;
        }
        std::shared_ptr<AccessLog> log;
        {
            std::lock_guard<std::mutex> g(gMutex);
            auto it = gLogs.find(std::string_view(name));
            if (it != gLogs.end()) log = it->second;
        }
        if (!log) continue;
        thread_local std::string line;  // written at once: nothing waits in between
        line.clear();
        appendAccessLine(line, log->format, sn, rq);
        line.push_back('\n');
        writeAll(log->fd, line.data(), line.size());
    }
}

AccessLineBuffering::AccessLineBuffering() {
    if (!tBuffer) {
        tBuffer = new LineBuffer;
        owner_ = true;
    }
}

AccessLineBuffering::~AccessLineBuffering() {
    if (!owner_) return;
    tBuffer->flush();
    delete tBuffer;
    tBuffer = nullptr;
}

void flushAccessLines() {
    if (tBuffer) tBuffer->flush();
}

bool accessLinesHeld() { return tBuffer && tBuffer->bytes > 0; }

void closeAccessLogs() {
    std::lock_guard<std::mutex> g(gMutex);
    gLogs.clear();
    gLogsVersion.fetch_add(1, std::memory_order_release);
}

int flexInit(pblock* pb, Session*, Request*) {
    // Both maps are filled before a log is opened, because the hashed block may yield
    // "format.access" before or after "access".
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
        // A log without a format entry gets an empty string from formats[name], which selects the
        // common format. On failure, logs opened earlier in this loop stay defined.
        if (!defineAccessLog(name, path, formats[name], err)) {
            INTpblock_nvinsert("error", err.c_str(), pb);
            return REQ_ABORTED;
        }
    }
    return REQ_PROCEED;
}

int flexLog(pblock* pb, Session*, Request* rq) {
    // The name stays valid: it is a text of the directive's persistent block.
    const char* name = INTpblock_findval("name", pb);
    KxCoreRequest* c = rq->core;
    if (c->pendingCount < KxCoreRequest::kInlineLogs) c->pendingLogs[c->pendingCount] = name ? name : "access";
    else c->morePendingLogs.push_back(name ? name : "access");
    ++c->pendingCount;
    return REQ_PROCEED;
}

}  // namespace kxcore

// Access logs in the flex format: %Ses->client.x%, %Req->vars.x%,
// %Req->reqpb.x%, %Req->headers.x%, %Req->srvhdrs.x%, %SYSDATE%.
#include "runtime/accesslog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "identity/identity.h"
#include "runtime/core.h"
#include "runtime/timefmt.h"

namespace kxcore {

const char* const kCommonLogFormat =
    "%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
    "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%";

namespace {

// One piece of a flex format, parsed once: literal text or a %token%.
struct Piece {
    enum Kind { kText, kSysDate, kClient, kStatus, kVars, kReqpb, kHeaders, kSrvhdrs, kNone };
    Kind kind = kText;
    std::string text;  // the literal, or the field's name
};

std::vector<Piece> compileFormat(const std::string& format) {
    std::vector<Piece> out;
    auto literal = [&](const std::string& t) {
        if (t.empty()) return;
        if (!out.empty() && out.back().kind == Piece::kText) out.back().text += t;
        else out.push_back({Piece::kText, t});
    };
    size_t i = 0;
    while (i < format.size()) {
        size_t pct = format.find('%', i);
        if (pct == std::string::npos) {
            literal(format.substr(i));
            break;
        }
        literal(format.substr(i, pct - i));
        size_t close = format.find('%', pct + 1);
        if (close == std::string::npos) {
            literal(format.substr(pct));
            break;
        }
        const std::string token = format.substr(pct + 1, close - pct - 1);
        static const struct {
            const char* prefix;
            Piece::Kind kind;
        } fields[] = {{"Ses->client.", Piece::kClient}, {"Req->vars.", Piece::kVars},
                      {"Req->reqpb.", Piece::kReqpb},   {"Req->headers.", Piece::kHeaders},
                      {"Req->srvhdrs.", Piece::kSrvhdrs}};
        Piece p{Piece::kNone, std::string()};
        if (token == "SYSDATE") p.kind = Piece::kSysDate;
        else if (token == "Req->srvhdrs.clf-status") p = {Piece::kStatus, "clf-status"};
        else
            for (const auto& f : fields)
                if (token.compare(0, std::strlen(f.prefix), f.prefix) == 0) {
                    p = {f.kind, token.substr(std::strlen(f.prefix))};
                    break;
                }
        out.push_back(std::move(p));
        i = close + 1;
    }
    return out;
}

// Appends the line of one request (without its newline) to out.
void renderLine(const std::vector<Piece>& pieces, Session* sn, Request* rq, std::string& out) {
    for (const Piece& p : pieces) {
        const char* v = nullptr;
        switch (p.kind) {
        case Piece::kText: out += p.text; continue;
        case Piece::kSysDate: out += logTime(); continue;
        case Piece::kStatus:
            if (rq && rq->core) {
                out += std::to_string(rq->core->status);
                continue;
            }
            v = rq ? INTpblock_findval(p.text.c_str(), rq->srvhdrs) : nullptr;
            break;
        case Piece::kClient: v = sn && sn->client ? INTpblock_findval(p.text.c_str(), sn->client) : nullptr; break;
        case Piece::kVars: v = rq && rq->vars ? INTpblock_findval(p.text.c_str(), rq->vars) : nullptr; break;
        case Piece::kReqpb: v = rq && rq->reqpb ? INTpblock_findval(p.text.c_str(), rq->reqpb) : nullptr; break;
        case Piece::kHeaders:
            v = rq && rq->headers ? INTpblock_findval(p.text.c_str(), rq->headers) : nullptr;
            break;
        case Piece::kSrvhdrs:
            v = rq && rq->srvhdrs ? INTpblock_findval(p.text.c_str(), rq->srvhdrs) : nullptr;
            break;
        case Piece::kNone: break;
        }
        out += v && *v ? v : "-";
    }
}

struct AccessLog {
    int fd = -1;
    std::vector<Piece> pieces;
    ~AccessLog() {
        if (fd >= 0) ::close(fd);
    }
};

std::mutex gMutex;
std::map<std::string, std::shared_ptr<AccessLog>> gLogs;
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

// Whole lines held by one scheduler thread, per log, in the order written.
constexpr size_t kBufferLimit = 64 * 1024;

struct LineBuffer {
    std::vector<std::pair<std::shared_ptr<AccessLog>, std::string>> logs;
    size_t bytes = 0;
    // The thread's copy of the name-to-log table, taken without the lock
    // while gLogsVersion stays the same.
    unsigned version = 0;
    std::vector<std::pair<std::string, std::shared_ptr<AccessLog>>> names;

    AccessLog* find(const std::string& name) {
        unsigned now = gLogsVersion.load(std::memory_order_acquire);
        if (version != now) {
            std::lock_guard<std::mutex> g(gMutex);
            names.assign(gLogs.begin(), gLogs.end());
            version = gLogsVersion.load(std::memory_order_relaxed);
        }
        for (const auto& [n, l] : names)
            if (n == name) return l.get();
        return nullptr;
    }
    // The line goes straight into the log's buffer.
    void add(AccessLog* log, Session* sn, Request* rq) {
        std::string* buf = nullptr;
        for (auto& [l, b] : logs)
            if (l.get() == log) buf = &b;
        if (!buf) {
            std::shared_ptr<AccessLog> keep;
            for (const auto& [n, l] : names)
                if (l.get() == log) keep = l;
            logs.emplace_back(std::move(keep), std::string());
            buf = &logs.back().second;
        }
        size_t before = buf->size();
        renderLine(log->pieces, sn, rq, *buf);
        *buf += '\n';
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

}  // namespace

std::string formatAccessLine(const std::string& format, Session* sn, Request* rq) {
    std::string out;
    renderLine(compileFormat(format), sn, rq, out);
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
    log->pieces = compileFormat(format.empty() ? kCommonLogFormat : format);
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
    for (const auto& name : c->pendingLogs) {
        if (tBuffer) {
            if (AccessLog* log = tBuffer->find(name)) tBuffer->add(log, sn, rq);
            continue;
        }
        std::shared_ptr<AccessLog> log;
        {
            std::lock_guard<std::mutex> g(gMutex);
            auto it = gLogs.find(name);
            if (it != gLogs.end()) log = it->second;
        }
        if (!log) continue;
        std::string line;
        renderLine(log->pieces, sn, rq, line);
        line += '\n';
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

void closeAccessLogs() {
    std::lock_guard<std::mutex> g(gMutex);
    gLogs.clear();
    gLogsVersion.fetch_add(1, std::memory_order_release);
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

// Plug-in entry points and virtual-server wiring.
#include "Ferrow.h"

#include <prnetdb.h>
#include <prprf.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Daemon.h"
#include "DaemonPing.h"
#include "DaemonPool.h"
#include "PblockUtil.h"
#include "Proxy.h"
#include "ProxyHeaders.h"
#include "ProxyRequest.h"

// Connects the web-server core to the proxy: a late initialisation allocates one data slot, and
// the callbacks it registers keep a DaemonManager per virtual server in that slot. A request is
// given the proxy content type by check_ferrow, and service_ferrow then takes the manager from the
// slot, gets a pool for the directive and runs one KxapiProxy over it. On a backend, auth_ferrow
// handles what a front sends, including pings. The slot number is shared by these functions and
// must be allocated before a callback can run.
int slotDaemonManager = -1;

namespace {

constexpr char kDefaultType[] = "brontal-internal/ferrow";
const char* pingUri = "/";

DaemonManager* managerOf(const VirtualServer* vs) {
    return static_cast<DaemonManager*>(INTvs_get_data(vs, slotDaemonManager));
}

// An address reduced to a comparable form: IPv4-mapped IPv6 becomes IPv4.
bool comparable(const char* text, PRNetAddr& out) {
    PRNetAddr a;
    std::memset(&a, 0, sizeof a);
    if (!text || PR_StringToNetAddr(text, &a) != PR_SUCCESS) return false;
    std::memset(&out, 0, sizeof out);
    if (a.raw.family == PR_AF_INET6 && PR_IsNetAddrType(&a, PR_IpAddrV4Mapped)) {
        out.inet.family = PR_AF_INET;
        std::memcpy(&out.inet.ip, &a.ipv6.ip.pr_s6_addr[12], 4);
    } else if (a.raw.family == PR_AF_INET6) {
        out.ipv6.family = PR_AF_INET6;
        out.ipv6.ip = a.ipv6.ip;
    } else {
        out.inet.family = PR_AF_INET;
        out.inet.ip = a.inet.ip;
    }
    return true;
}

}  // namespace

const char* hostRefusal(const char* version) {
    // Only the number after the first slash counts: "/6.1" gives 6 and passes, "/5.2" gives 5 and
    // is refused. A null version leaves slash null and ends in the second refusal text.
    const char* slash = version ? std::strchr(version, '/') : nullptr;
    if (slash && (std::strstr(version, "Tarnwell") || std::strstr(version, "Lumetra")) && std::atoi(slash + 1) >= 6)
        return nullptr;
    return version && std::strstr(version, "App") ? "Corvane Application Server 7.0 or higher is required"
                                                  : "Tarnwell/Lumetra Web Server 6.0 or higher is required";
}

int pingIntervalSeconds(const char* text) {
    // atoi stops at the first character that is not a digit, so "90s" gives 90 and "7200" is cut
    // to 3600 below.
    int seconds = text ? std::atoi(text) : 30;
    if (seconds > 3600) seconds = 3600;
    return seconds > 0 ? seconds : 0;
}

bool sameNumericAddress(const char* a, const char* b) {
    PRNetAddr x, y;
    if (!comparable(a, x) || !comparable(b, y)) return false;
    if (x.raw.family != y.raw.family) return false;
    if (x.raw.family == PR_AF_INET) return x.inet.ip == y.inet.ip;
    return std::memcmp(&x.ipv6.ip, &y.ipv6.ip, sizeof x.ipv6.ip) == 0;
}

bool isTrustedFront(const char* ip, const char* list) {
    if (!ip || !list) return false;
    // Splitting works on a copy, because the list is the directive's own parameter text and is
    // needed whole for the next request. An entry that is not a numeric address matches nothing
    // and the search goes on.
    std::string copy(list);
    char* last = nullptr;
    for (char* entry = INTutil_strtok(&copy[0], ", \t", &last); entry; entry = INTutil_strtok(nullptr, ", \t", &last))
        if (sameNumericAddress(ip, entry)) return true;
    return false;
}

int formatStatusLine(const Daemon& d, char* buffer, int size) {
    char address[46];
    if (PR_NetAddrToString(&d.config.address, address, sizeof address) != PR_SUCCESS) address[0] = '\0';
    char id[DaemonId::sizeEncoded + 1];
    // encode's result is used as the length of the id text; the extra byte in the array leaves
    // room for the terminator at full length.
    id[d.id.encode(id, DaemonId::sizeEncoded)] = '\0';
    int n = PR_snprintf(buffer, size, "%s://%s:%d, ID %s, %d active, %d idle%s\r\n", d.config.secure ? "https" : "http",
                        address, static_cast<int>(PR_ntohs(PR_NetAddrInetPort(&d.config.address))), id,
                        d.activeCount(), d.idleCount(), d.isOffline() ? ", down" : "");
    return n < 0 ? 0 : n;
}

extern "C" {

int init_ferrow(pblock* pb, Session*, Request*) {
    // The first call only marks the directive for late initialisation; the work below is done when
    // the core calls again.
    if (conf_is_late_init(pb) == 0) {
        INTpblock_nvinsert("LateInit", "yes", pb);
        return REQ_PROCEED;
    }
    // A slot already allocated means initialisation ran before, so a second init directive is
    // refused rather than given another slot and another ping thread.
    if (slotDaemonManager != -1) return REQ_ABORTED;
    slotDaemonManager = INTvs_alloc_slot();

    if (const char* refusal = hostRefusal(INTsystem_version())) {
        INTpblock_nvinsert("error", refusal, pb);
        return REQ_ABORTED;
    }
    const int seconds = pingIntervalSeconds(INTpblock_findval("ping-interval", pb));
    const PRIntervalTime ticks = seconds ? PR_SecondsToInterval(static_cast<PRUint32>(seconds)) : 0;
    // The ping thread is handed this pointer, so the text is copied instead of borrowed from pb.
    if (const char* uri = INTpblock_findval("ping-uri", pb)) pingUri = strdup(uri);

    INTvs_register_cb(vsinit_ferrow, vsdestroy_ferrow);
    INTvs_directive_register_cb(service_ferrow, directiveinit_ferrow, nullptr);
    startDaemonPingThread(pingUri, ticks);
    return REQ_PROCEED;
}

int vsinit_ferrow(VirtualServer* vs) {
    INTvs_set_data(vs, &slotDaemonManager, new DaemonManager());
    return 0;
}

void vsdestroy_ferrow(VirtualServer* vs) {
    if (DaemonManager* manager = managerOf(vs)) {
        // The slot is emptied before the delete, so managerOf cannot return a manager that is
        // being destroyed.
        INTvs_set_data(vs, &slotDaemonManager, nullptr);
        delete manager;
    }
}

int directiveinit_ferrow(const directive* dir, VirtualServer* vs) {
    if (DaemonManager* manager = managerOf(vs)) manager->initPool(dir->param);
    return 0;
}

int auth_ferrow(pblock* pb, Session* sn, Request* rq) {
    const char* directive = INTpblock_findval("Directive", pb);
    // Reached through the directive added below for a ping: aborting here is what ends the AddLog
    // stage before a line is written.
    if (directive && std::strcmp(directive, "AddLog") == 0) return REQ_ABORTED;

    if (!INTpblock_findval("proxy-ping", rq->headers)) {
        if (isTrustedFront(INTpblock_findval("ip", sn->client), INTpblock_findval("trusted-fronts", pb))) {
            decodeProxyHeaders(rq->headers, sn, rq);
        } else {
            // From a sender not on the list, every header of both mapping tables is removed, so
            // later steps cannot mistake the client's own values for facts from a front.
            for (const ProxyHeaderMapping& row : mapSessionHeaders) removeAllEntries(row.header, rq->headers);
            for (const ProxyHeaderMapping& row : mapVarsHeaders) removeAllEntries(row.header, rq->headers);
        }
        return REQ_NOACTION;
    }

    // A ping: keep it out of the access log by an AddLog directive that aborts.
    pblock* name = INTpblock_create(1);
    INTpblock_nvinsert("ppath", "*", name);
    if (httpd_object* object = INTobject_create(NUM_DIRECTIVES, name)) {
        pblock* block = INTpblock_create(2);
        INTpblock_nvinsert("fn", "auth-ferrow", block);
        INTpblock_nvinsert("Directive", "AddLog", block);
        INTobject_add_directive(NSAPIAddLog, block, nullptr, object);
        if (!rq->tmpos) rq->tmpos = INTobjset_create();
        INTobjset_add_object(object, rq->tmpos);
        INTobjset_add_object(object, rq->os);
    }
    INThttp_status(sn, rq, 200, "Pong");
    INTpblock_nvinsert("kx-errordesc", "The server is operational.", rq->vars);
    // Aborting ends the request's processing here, with the 200 status already set.
    return REQ_ABORTED;
}

int check_ferrow(pblock* pb, Session*, Request* rq) {
    const char* type = INTpblock_findval("type", pb);
    if (!type) type = kDefaultType;
    const char* path = INTpblock_findval("path", rq->vars);
    if (!path) return REQ_NOACTION;
    // Only a regular file keeps the request local; a directory, or a path that cannot be read by
    // stat, still gets the proxy type.
    if (struct stat* st = INTrequest_stat_path(path, rq))
        if ((st->st_mode & 0xF000) == 0x8000) return REQ_NOACTION;
    // A content type set earlier is kept, and the directive still counts as done.
    if (INTpblock_findval("content-type", rq->srvhdrs)) return REQ_PROCEED;
    INTpblock_nvinsert("content-type", type, rq->srvhdrs);
    return REQ_PROCEED;
}

int service_ferrow(pblock* pb, Session* sn, Request* rq) {
    DaemonManager* manager = managerOf(INTrequest_get_vs(rq));
    if (!manager) {
        INTlog_error(LOG_MISCONFIG, "service-ferrow", sn, rq, "init-ferrow has not been called");
        return REQ_NOACTION;
    }
    DaemonPool* pool = manager->getPool(pb);
    if (!pool) return REQ_ABORTED;
    KxapiProxyRequest request(pool->config, sn, rq);
    KxapiProxy proxy(pool, request, sn, rq);
    Daemon* daemon = proxy.process();
    if (daemon) INTpblock_nvinsert("ferrow-server", daemon->config.name, rq->vars);
    // A client that went away, or an answer whose body broke after its
    // header went out: the core ends the connection at once, with a reset.
    if (proxy.clientGone() || proxy.answerBroken()) {
        // This test comes before the plain failure below because no error page can follow here.
        // The 502 is set only when no backend served the request; otherwise the status already
        // given stays.
        if (!daemon) INThttp_status(sn, rq, 502, nullptr);
        return REQ_EXIT;
    }
    if (!daemon) {
        INThttp_status(sn, rq, 502, nullptr);
        return REQ_ABORTED;
    }
    return REQ_PROCEED;
}

int stats_ferrow(pblock*, Session* sn, Request* rq) {
    // The old entry goes first, as an insert alone would leave two content types.
    if (pb_param* pp = INTpblock_remove("content-type", rq->srvhdrs)) INTparam_free(pp);
    INTpblock_nvinsert("content-type", "text/plain", rq->srvhdrs);
    INThttp_status(sn, rq, 200, nullptr);
    // REQ_NOACTION means that no body is wanted, as for a HEAD request.
    if (INThttp_start_response(sn, rq) == REQ_NOACTION) return REQ_PROCEED;

    // Lines are formatted under the registry lock and written after it, so a
    // slow client does not hold up pool creation or the ping thread.
    std::vector<std::string> lines;
    ObjectIterator<Daemon> it = Daemon::beginEnumeration();
    while (Daemon* d = it()) {
        char line[256];
        const int n = formatStatusLine(*d, line, sizeof line);
        lines.emplace_back(line, n);
    }
    // beginEnumeration left the registry locked, so each path out of the loop must come through
    // here; a return before it would block getDaemon and the ping thread. After it only the copied
    // strings are used.
    Daemon::endEnumeration();
    for (const std::string& line : lines) INTnet_write(sn->csd, line.data(), static_cast<int>(line.size()));
    return REQ_PROCEED;
}

}  // extern "C"

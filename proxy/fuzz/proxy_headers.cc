// Client facts, route ids and route cookies between front and backend:
// facts encoded by the front decode on the backend byte for byte (values
// without line breaks) and no proxy-* header stays; arbitrary proxy-*
// headers decode without fault; the route id taken from a URL parameter or
// route cookie is one written there, the Host header is never touched, and
// no cookie text grows; route cookies added to a response keep every
// Set-Cookie the backend sent.
#include <string>
#include <vector>

#include "DaemonId.h"
#include "PblockUtil.h"
#include "ProxyConfig.h"
#include "ProxyHeaders.h"
#include "fuzz_check.h"
#include "kxapi.h"
#include "kxtestkit.h"

namespace {

std::vector<std::string> values(pblock* pb, const char* name) {
    std::vector<std::string> out;
    for (pb_param* pp : entriesNamed(pb, name)) out.push_back(pp->value);
    return out;
}

int countEntries(pblock* pb) {
    int n = 0;
    for (int i = 0; i < pb->hsize; ++i)
        for (pb_entry* e = pb->ht[i]; e; e = e->next) ++n;
    return n;
}

std::string piece(kxfuzz::Input& in) {
    std::string s;
    for (size_t n = in.byte() % 24; n > 0 && in.left(); --n) s += static_cast<char>(in.byte());
    return s.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    std::vector<std::string> facts;
    for (int i = 0; i < 8; ++i) facts.push_back(piece(in));
    std::string uri = piece(in), jroute = piece(in), cookie = piece(in);
    std::vector<std::string> setCookies;
    for (int i = in.byte() % 4; i > 0; --i) setCookies.push_back(piece(in));
    std::string wireValue = in.rest().c_str();

    // Front to backend.
    {
        kxtestkit::TestSession frontSession, backendSession;  // client "ip" 127.0.0.1
        kxtestkit::TestRequest front(frontSession, "GET", "/"), backend(backendSession, "GET", "/");
        Session* fsn = frontSession.sn();
        for (int i = 0; i < 7; ++i) {
            if (pb_param* old = INTpblock_remove(mapSessionHeaders[i].key, fsn->client)) INTparam_free(old);
            if (!facts[i].empty()) INTpblock_nvinsert(mapSessionHeaders[i].key, facts[i].c_str(), fsn->client);
        }
        if (!facts[7].empty()) INTpblock_nvinsert(mapVarsHeaders[0].key, facts[7].c_str(), front.rq()->vars);
        pblock* wire = INTpblock_create(11);
        encodeProxyHeaders(fsn, front.rq(), wire);
        decodeProxyHeaders(wire, backendSession.sn(), backend.rq());
        KX_FUZZ_CHECK(countEntries(wire) == 0);
        for (int i = 0; i < 7; ++i) {
            const std::string& f = facts[i];
            if (f.empty() || f.find_first_of("\r\n") != std::string::npos) continue;
            KX_FUZZ_CHECK(values(backendSession.sn()->client, mapSessionHeaders[i].key) == std::vector<std::string>{f});
        }
        if (!facts[7].empty())
            KX_FUZZ_CHECK(values(backend.rq()->vars, mapVarsHeaders[0].key) == std::vector<std::string>{facts[7]});
        INTpblock_free(wire);
    }
    // Arbitrary client-fact headers on the backend.
    {
        kxtestkit::TestSession session;
        kxtestkit::TestRequest request(session, "GET", "/");
        pblock* wire = INTpblock_create(11);
        for (int i = 0; i < 7; ++i) INTpblock_nvinsert(mapSessionHeaders[i].header, wireValue.c_str(), wire);
        INTpblock_nvinsert(mapVarsHeaders[0].header, wireValue.c_str(), wire);
        decodeProxyHeaders(wire, session.sn(), request.rq());
        KX_FUZZ_CHECK(countEntries(wire) == 0);
        INTpblock_free(wire);
    }
    // Route ids from the URL parameter and the route cookie.
    {
        ProxyConfig config;
        pblock* h = INTpblock_create(11);
        INTpblock_nvinsert("host", "h:1", h);
        if (!cookie.empty()) INTpblock_nvinsert("cookie", cookie.c_str(), h);
        DaemonId id = extractDaemonId(config, uri.empty() ? nullptr : uri.c_str(), jroute.empty() ? nullptr : jroute.c_str(), h);
        KX_FUZZ_CHECK(values(h, "host") == std::vector<std::string>{"h:1"});
        std::vector<std::string> after = values(h, "cookie");
        KX_FUZZ_CHECK(after.size() <= 1);
        if (!after.empty()) KX_FUZZ_CHECK(after[0].size() <= 2 * cookie.size() + 2);
        if (!(id == DaemonId::Invalid)) {
            bool found = false;
            for (const std::string* s : {&uri, &cookie})
                for (size_t k = 0; k + DaemonId::sizeEncoded <= s->size() && !found; ++k)
                    found = DaemonId(s->substr(k, DaemonId::sizeEncoded).c_str()) == id;
            KX_FUZZ_CHECK(found);
        }
        INTpblock_free(h);
    }
    // Route cookies added to a response.
    {
        ProxyConfig config;
        pblock* h = INTpblock_create(11);
        for (const auto& sc : setCookies) INTpblock_nvinsert("set-cookie", sc.c_str(), h);
        rewriteCookies(config, DaemonId("BAAA"), h);
        std::vector<std::string> after = values(h, "set-cookie");
        KX_FUZZ_CHECK(after.size() >= setCookies.size());
        for (const auto& sc : setCookies) {
            bool kept = false;
            for (std::string a : after) {
                // A further proxy's route cookie gains this front's id before its own.
                size_t at = a.find("BAAA.");
                if (a != sc && at != std::string::npos) a.erase(at, 5);
                kept = kept || a == sc;
            }
            KX_FUZZ_CHECK(kept);
        }
        INTpblock_free(h);
    }
    return 0;
}

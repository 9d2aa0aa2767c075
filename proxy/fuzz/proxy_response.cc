// The backend response header as the connection reads it into its response
// ring: the bytes whole and the same bytes in pieces of sizes taken from the
// input give the same result (status, reason, framing facts, the fields
// copied for the client, the bytes left for the body); a usable header
// carries no line break into what goes to the client but a folded line's.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DaemonChannel.h"
#include "fuzz_check.h"
#include "kxapi.h"
#include "pumpkit.h"

namespace {

struct Outcome {
    int status = 0;
    std::string reason;
    PRInt64 contentLength = -1;
    int persistent = 0, failed = 0, canRead = 0, canWrite = 0, chunked = 0, noReuse = 0;
    std::string rest, headers;
    bool breaksFolded = true;  // every line break in a copied value belongs to a folded line
    bool operator==(const Outcome& o) const {
        return status == o.status && reason == o.reason && contentLength == o.contentLength &&
               persistent == o.persistent && failed == o.failed && canRead == o.canRead && canWrite == o.canWrite &&
               chunked == o.chunked && noReuse == o.noReuse && rest == o.rest && headers == o.headers;
    }
};

Outcome parse(const std::string& response, bool head, const std::vector<size_t>& pieces) {
    static const PRNetAddr addr = pumpkit::loopback(1);
    DaemonChannel c(DaemonId(1), addr, 0, "h:1");
    c.headRequest = head ? 1 : 0;
    pblock* headers = INTpblock_create(11);
    const char* reason = nullptr;
    int status = 0;
    size_t at = 0;
    for (size_t i = 0; status == 0 && at < response.size(); ++i) {
        size_t n = pumpkit::feedRing(c, response, at, pieces[i % pieces.size()]);
        at += n;
        status = c.parseResponse(headers, reason);
        if (n == 0 && status == 0) break;  // the ring is full and the header not complete
    }
    Outcome o;
    o.status = status;
    o.reason = reason ? reason : "(null)";
    o.contentLength = c.contentLength;
    o.persistent = c.persistent;
    o.failed = c.failed;
    o.canRead = c.canRead;
    o.canWrite = c.canWrite;
    o.chunked = c.chunked;
    o.noReuse = c.noReuse;
    if (status > 0) o.rest = pumpkit::ringText(c.responseRing) + response.substr(at);
    for (int i = 0; i < headers->hsize; ++i)
        for (pb_entry* e = headers->ht[i]; e; e = e->next)
        {
            o.headers += std::string(e->param->name) + ": " + e->param->value + "\n";
            o.breaksFolded = o.breaksFolded && kxfuzz::onlyFoldedBreaks(e->param->value) &&
                             !std::strpbrk(e->param->name, "\r\n");
        }
    INTpblock_free(headers);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    bool head = in.byte() & 1;
    std::vector<size_t> pieces;
    for (int i = 0; i < 4; ++i) pieces.push_back(1 + in.below(64));
    std::string response = in.rest();

    Outcome whole = parse(response, head, {response.size() + 1});
    Outcome split = parse(response, head, pieces);
    Outcome bytewise = parse(response, head, {1});
    KX_FUZZ_CHECK(whole == split);
    KX_FUZZ_CHECK(whole == bytewise);
    if (whole.status > 0) {
        KX_FUZZ_CHECK(whole.status >= 100 && whole.status <= 599 && whole.status != 101);
        KX_FUZZ_CHECK(whole.reason.find_first_of("\r\n") == std::string::npos);
        KX_FUZZ_CHECK(whole.breaksFolded);
        KX_FUZZ_CHECK(whole.contentLength >= -1);
        // Chunked framing wins over a Content-Length, which is then not relayed.
        if (whole.chunked && !head && whole.status != 204 && whole.status != 304)
            KX_FUZZ_CHECK(("\n" + whole.headers).find("\ncontent-length:") == std::string::npos);
    }
    return 0;
}

// Response header and de-chunking: canned responses parsed in the response
// ring whole and one byte at a time, the fields copied for the client, and
// chunked bodies stripped in place across the ring's wrap-around.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DaemonChannel.h"
#include "PblockUtil.h"
#include "pumpkit.h"

namespace {

using pumpkit::feedRing;
using pumpkit::ringText;

// The facts a parse leaves, for comparing a whole and a bytewise run.
struct Outcome {
    // Zero means no verdict yet: the input ran out before the header was complete. A positive
    // value is the status code, and a negative one marks a header that was refused.
    int status = 0;
    std::string reason;
    // Stays -1 when no length is known, as for a chunked body, a response with no framing, or a
    // refused header. Zero is different: it says that no body follows.
    PRInt64 contentLength = -1;
    int persistent = 0, failed = 0, canRead = 0, canWrite = 0, chunked = 0, noReuse = 0;
    std::string rest;     // what stays in the ring after the header
    std::string headers;  // the copied fields, one "name: value\n" each in block order
    // Every field takes part. A field added to Outcome must be added here too, or a difference
    // between the whole and the bytewise run goes unnoticed.
    bool operator==(const Outcome& o) const {
        return status == o.status && reason == o.reason && contentLength == o.contentLength &&
               persistent == o.persistent && failed == o.failed && canRead == o.canRead && canWrite == o.canWrite &&
               chunked == o.chunked && noReuse == o.noReuse && rest == o.rest && headers == o.headers;
    }
};

// gtest uses this to print both sides when an EXPECT_EQ on two outcomes fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{" << o.status << " '" << o.reason << "' len " << o.contentLength << " persistent " << o.persistent
              << " failed " << o.failed << " read/write " << o.canRead << o.canWrite << " chunked " << o.chunked
              << " rest '" << o.rest << "' headers '" << o.headers << "'}";
}

// Walks the hash table bucket by bucket, so lines come out in table order and not in the order
// received. Two blocks of the same size, filled the same way, give equal text, which is what the
// whole and bytewise comparison relies on.
std::string dump(pblock* pb) {
    std::string out;
    for (int i = 0; i < pb->hsize; ++i)
        for (pb_entry* e = pb->ht[i]; e; e = e->next) out += std::string(e->param->name) + ": " + e->param->value + "\n";
    return out;
}

// Feeds the response to a fresh channel and calls parseResponse after each piece until it gives a
// non-zero status. In the whole run a short response arrives in one piece, so a single call has to
// skip any interim responses and reach the final one.
Outcome parse(const std::string& response, bool head, bool bytewise) {
    DaemonChannel c(DaemonId(1), pumpkit::loopback(1), 0, "h:1");
    c.headRequest = head ? 1 : 0;
    pblock* headers = INTpblock_create(11);
    const char* reason = nullptr;
    int status = 0;
    size_t at = 0;
    while (status == 0 && at < response.size()) {
        at += feedRing(c, response, at, bytewise ? 1 : response.size());
        status = c.parseResponse(headers, reason);
    }
    // The bytewise run stops at the header's last byte with the body still unfed. Adding the
    // remainder here makes both runs end alike: for the first case "hello" is in the ring either
    // way.
    if (status > 0) feedRing(c, response, at, response.size());  // the body bytes that follow
    Outcome o;
    o.status = status;
    // A std::string must not be built from a null pointer, so a missing reason gets a visible
    // marker that the case table can name.
    o.reason = reason ? reason : "(null)";
    o.contentLength = c.contentLength;
    o.persistent = c.persistent;
    o.failed = c.failed;
    o.canRead = c.canRead;
    o.canWrite = c.canWrite;
    o.chunked = c.chunked;
    o.noReuse = c.noReuse;
    // A refused header leaves different bytes behind in the two runs, since the bytewise one stops
    // feeding at the byte that settled it. Recording the ring then would make equal outcomes
    // compare as different.
    o.rest = status > 0 ? ringText(c.responseRing) : "";
    o.headers = dump(headers);
    INTpblock_free(headers);
    return o;
}

// One row of the table below. The names in present and absent are written in lower case because
// the copied fields carry lower-case names and the search is case-sensitive.
struct HeaderCase {
    const char* what;
    std::string response;
    bool head;
    int status;
    const char* reason;
    PRInt64 contentLength;
    int persistent, failed, chunked;
    std::vector<std::string> present;  // "name: value" lines among the copies
    std::vector<std::string> absent;   // names that must not be copied
    const char* rest;
};

TEST(ParseResponse, CannedResponses) {
    // This is 5 * 2^30, too large for 32 bits: cut to 32 bits it would read as 1073741824, so the
    // case catches a length that passes through a narrower type.
    const std::string kBig = "5368709120";
    // The numbers after the reason are contentLength, persistent, failed and chunked. HEAD, 204
    // and 304 expect length 0 whatever the field says, and an unframed body expects -1 with
    // persistent 0, as only the close can end it. Accepted codes run up to 599; 1, 99, 600 and
    // 999999 are refused. A status without digits counts as 500.
    const std::vector<HeaderCase> cases = {
        {"1.1 with length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: nginx\r\n\r\nhello", false, 200, "OK", 5,
         1, 0, 0, {"content-length: 5"}, {"server"}, "hello"},
        {"1.0 with length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", false, 200, "OK", 5, 0, 0, 0, {}, {}, ""},
        {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n\r\n", false, 200, "OK",
         5, 1, 0, 0, {"content-length: 5"}, {"connection"}, ""},
        {"1.1 close token, last wins", "HTTP/1.1 200 OK\r\nConnection: keep-alive, CLOSE\r\nContent-Length: 1\r\n\r\n",
         false, 200, "OK", 1, 0, 0, 0, {}, {"connection"}, ""},
        {"1.1 keep-alive after close", "HTTP/1.1 200 OK\r\nConnection: close\r\nConnection: keep-alive\r\n"
         "Content-Length: 1\r\n\r\n", false, 200, "OK", 1, 1, 0, 0, {}, {"connection"}, ""},
        {"connection names a field", "HTTP/1.1 200 OK\r\nConnection: x-hop\r\nX-Hop: 1\r\nX-Keep: 2\r\n"
         "Content-Length: 0\r\n\r\n", false, 200, "OK", 0, 1, 0, 0, {"x-keep: 2"}, {"x-hop", "connection"}, ""},
        {"no length, not chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody", false, 200, "OK", -1, 0,
         0, 0, {"content-type: text/plain"}, {}, "body"},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true, 200, "OK", 0, 1, 0, 0, {"content-length: 100"},
         {}, ""},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "No Content", 0, 1, 0, 0, {}, {}, ""},
        {"304", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", false, 304, "Not Modified", 0, 1, 0, 0,
         {"etag: \"x\""}, {}, ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n", false, 200, "OK", -1, 1, 0, 1, {},
         {"transfer-encoding"}, "5\r\n"},
        {"set-cookie each, others joined", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nCache-Control: no-cache\r\n"
         "Set-Cookie: b=2\r\nCache-Control: private\r\nContent-Length: 0\r\n\r\n", false, 200, "OK", 0, 1, 0, 0,
         {"set-cookie: a=1; Path=/", "set-cookie: b=2", "cache-control: no-cache,private"}, {}, ""},
        {"400", "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\n", false, 400, "Bad Request", 2, 0, 0, 0, {}, {},
         ""},
        {"408", "HTTP/1.1 408 Request Timeout\r\nContent-Length: 2\r\n\r\n", false, 408, "Request Timeout", 2, 0, 0, 0,
         {}, {}, ""},
        {"413", "HTTP/1.1 413 Too Large\r\nContent-Length: 2\r\n\r\n", false, 413, "Too Large", 2, 0, 0, 0, {}, {}, ""},
        {"503: failed, body still relayed", "HTTP/1.1 503 Unavailable\r\nContent-Length: 4\r\n\r\ndown", false, 503,
         "Unavailable", 4, 0, 1, 0, {"content-length: 4"}, {}, "down"},
        {"status without digits", "HTTP/1.1 abc Odd\r\nContent-Length: 0\r\n\r\n", false, 500, "Odd", 0, 0, 1, 0, {},
         {}, ""},
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 200, "(null)", 0, 1, 0, 0, {}, {}, ""},
        {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
         false, 201, "Created", 2, 1, 0, 0, {"content-length: 2"}, {}, "ok"},
        {"interim 102 and 103 skipped, their fields dropped", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
         "Link: </a.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, "OK", 0, 1, 0, 0, {},
         {"link"}, ""},
        {"101 is never relayed", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false, -1, "(null)", -1,
         0, 1, 0, {}, {"upgrade"}, nullptr},
        {"64-bit length", "HTTP/1.1 200 OK\r\nContent-Length: " + kBig + "\r\n\r\n", false, 200, "OK", 5368709120LL, 1,
         0, 0, {"content-length: " + kBig}, {}, ""},
        {"length with blanks around", "HTTP/1.1 200 OK\r\nContent-Length: \t 12 \r\n\r\n", false, 200, "OK", 12, 1,
         0, 0, {"content-length: 12"}, {}, ""},
        {"repeated identical lengths are folded", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX: 1\r\n"
         "Content-Length: 5\r\n\r\nhello", false, 200, "OK", 5, 1, 0, 0, {"content-length: 5", "x: 1"}, {}, "hello"},
        // Framing the front cannot vouch for makes the header unusable, and
        // none of its fields reach the client.
        {"length with junk", "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 12xyz\r\n\r\n", false, -1, "(null)", -1, 0,
         1, 0, {}, {"x", "content-length"}, nullptr},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {},
         {}, nullptr},
        {"length without digits", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0,
         {}, {}, nullptr},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {}, {},
         nullptr},
        {"two differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nContent-Length: 3\r\n\r\nabc", false, -1,
         "(null)", -1, 0, 1, 0, {}, {"content-length"}, nullptr},
        {"a list of lengths in one line", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", false, -1, "(null)",
         -1, 0, 1, 0, {}, {}, nullptr},
        {"chunked beside a length: chunked wins, the length is not relayed",
         "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n", false, 200, "OK", -1, 1,
         0, 1, {}, {"content-length", "transfer-encoding"}, "3\r\n"},
        {"status 1", "HTTP/1.1 1 Low\r\nContent-Length: 0\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {}, {}, nullptr},
        {"status 99", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {}, {},
         nullptr},
        {"status 600", "HTTP/1.1 600 High\r\nContent-Length: 0\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {}, {},
         nullptr},
        {"status 999999", "HTTP/1.1 999999 High\r\nContent-Length: 0\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {},
         {}, nullptr},
        {"status 599 is relayed", "HTTP/1.1 599 Odd\r\nContent-Length: 0\r\n\r\n", false, 599, "Odd", 0, 0, 1, 0, {},
         {}, ""},
        {"204 drops its length", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, 204, "No Content", 0,
         1, 0, 0, {}, {"content-length"}, ""},
        {"304 relays a valid length unchanged", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", false, 304,
         "Not Modified", 0, 1, 0, 0, {"content-length: 7"}, {}, ""},
        {"length overflowing 63 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, -1,
         "(null)", -1, 0, 1, 0, {}, {}, nullptr},
        {"malformed field line", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, -1, "(null)", -1, 0, 1, 0, {}, {},
         nullptr},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome whole = parse(c.response, c.head, false);
        Outcome bytewise = parse(c.response, c.head, true);
        // Because both runs must be equal here, the checks that follow need to look only at the
        // whole one.
        EXPECT_EQ(whole, bytewise);
        EXPECT_EQ(whole.status, c.status);
        EXPECT_EQ(whole.reason, c.reason);
        EXPECT_EQ(whole.contentLength, c.contentLength);
        EXPECT_EQ(whole.persistent, c.persistent);
        EXPECT_EQ(whole.failed, c.failed);
        EXPECT_EQ(whole.chunked, c.chunked);
        // A refused header must leave both directions shut, so the sum of the two flags has to be
        // zero.
        if (c.status < 0) {
            EXPECT_EQ(whole.canRead + whole.canWrite, 0);
        } else {
            EXPECT_EQ(whole.canRead, 1) << "the body is read to its end";
            // From 500 up canWrite is expected to be 0, in step with the failed column, while
            // canRead stays 1 so that the 503 body "down" can still be relayed.
            EXPECT_EQ(whole.canWrite, c.status >= 500 ? 0 : 1);
        }
        // The added newline pins the end of the value: "content-length: 5" is not satisfied by a
        // line reading "content-length: 53".
        for (const std::string& line : c.present) EXPECT_NE(whole.headers.find(line + "\n"), std::string::npos) << line;
        for (const std::string& name : c.absent)
            EXPECT_EQ(("\n" + whole.headers).find("\n" + name + ":"), std::string::npos) << name;
        // The refused rows hold a null here, since parse() records no ring content for them.
        if (c.rest) {
            EXPECT_EQ(whole.rest, c.rest);
        }
        // A backend that sent both framings is not trusted with another exchange.
        EXPECT_EQ(whole.noReuse, c.chunked && c.response.find("Content-Length") != std::string::npos ? 1 : 0);
    }
}

// A null list drops the copying only. The Connection and Content-Length fields must still be acted
// on, so this 1.1 response ends with persistent 0 and length 3.
TEST(ParseResponse, WithoutHeaderListCopiesNothing) {
    DaemonChannel c(DaemonId(1), pumpkit::loopback(1), 0, "h:1");
    std::string r = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\n";
    feedRing(c, r, 0, r.size());
    const char* reason = nullptr;
    EXPECT_EQ(c.parseResponse(nullptr, reason), 200);
    EXPECT_EQ(c.persistent, 0);
    EXPECT_EQ(c.contentLength, 3);
    EXPECT_STREQ(reason, "OK");
}

// Drives the de-chunker as the pump does: reads of at most readSize bytes,
// writes of at most writeSize bytes from the chunk view.
struct Dechunked {
    std::string body;
    std::string left;  // bytes still in the ring at the end
    // Set once the ring was seen holding bytes with its write index below its read index, which
    // proves that a run really crossed the end of the storage.
    bool wrapped = false;
    int state = 0, canRead = 0, failed = 0, noReuse = 0;
};

Dechunked dechunk(const std::string& body, size_t readSize, size_t writeSize, int ringStart = 0) {
    DaemonChannel c(DaemonId(1), pumpkit::loopback(1), 0, "h:1");
    // Padding in a header field puts the body at any ring position.
    std::string h = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Pad: " + std::string(
        static_cast<size_t>(ringStart), 'p') + "\r\n\r\n";
    feedRing(c, h, 0, h.size());
    const char* reason;
    pblock* headers = INTpblock_create(11);
    EXPECT_EQ(c.parseResponse(headers, reason), 200);
    INTpblock_free(headers);
    Dechunked out;
    size_t at = 0;
    // The bound turns a de-chunker that makes no progress into failed expectations instead of a
    // test that hangs.
    for (int guard = 0; guard < 10000000; ++guard) {
        // Reading stops as soon as canRead drops, and the position moves only by what the ring
        // took, so a full ring loses no bytes.
        if (c.canRead && at < body.size()) at += feedRing(c, body, at, readSize);
        // Looked at straight after the read, before unchunk() and the writes below can move the
        // indexes again.
        if (c.responseRing.count && c.responseRing.writeIndex < c.responseRing.readIndex) out.wrapped = true;
        // One read may bring several short chunks, so this goes round again whenever the view is
        // drained but the ring still holds bytes. It stops when the ring is empty, when the write
        // limit left bytes in the view, or when the body has ended or broken.
        for (;;) {
            // Has to come before the buffer is fetched: it strips the framing, so that the view
            // holds chunk data only.
            c.unchunk();
            CircularBuffer* view = c.getResponseBuffer();
            // The append below copies one straight run starting at readIndex, so the amount comes
            // from readable() and not from count, and is then capped at the write size.
            PRInt32 n = std::min<PRInt32>(view->readable(), static_cast<PRInt32>(writeSize));
            out.body.append(view->data ? view->data + view->readIndex : "", static_cast<size_t>(n > 0 ? n : 0));
            if (n > 0) view->consumed(n);
            if (c.responseRing.count == 0 || view->count > 0 || c.chunkState == kChunkComplete || c.chunkState == kChunkBroken) break;
        }
        // The second condition ends a body that is cut off without being broken: all input was fed
        // and the ring is drained, yet no final state was reached.
        if (c.chunkState == kChunkComplete || c.chunkState == kChunkBroken || (at >= body.size() && c.responseRing.count == 0)) break;
    }
    while (at < body.size()) at += feedRing(c, body, at, body.size());  // what follows the body, unread so far
    out.left = ringText(c.responseRing);
    out.state = c.chunkState;
    out.canRead = c.canRead;
    out.failed = c.failed;
    out.noReuse = c.noReuse;
    return out;
}

// Cuts data into chunks, cycling through sizes and shortening the last one to what remains:
// "hello" with {2} gives chunks of 2, 2 and 1. No closing zero chunk is written, so the caller
// appends it. The list must not be empty, and a size of 0 would write a chunk that ends the body
// early.
std::string chunkedOf(const std::string& data, const std::vector<size_t>& sizes, const std::string& ext = "") {
    std::string out;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx", n);
        // The extension goes between the digits and the line end: a size of 20000 with ";x=1"
        // gives the line "4e20;x=1".
        out += hex + ext + "\r\n" + data.substr(at, n) + "\r\n";
        at += n;
    }
    return out;
}

TEST(Unchunk, ExactBytesInEverySegmentation) {
    struct Case {
        const char* what;
        std::string body;
        std::string expect;
        std::string left;
    };
    // In the trailer case the LF after "X-Sum: 1" already ends the body, so the last CRLF is left
    // in the ring.
    const std::vector<Case> cases = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", ""},
        {"extension", "5;name=\"v;x\"\r\nhello\r\n3;q\r\nabc\r\n0;end\r\n\r\n", "helloabc", ""},
        {"upper and lower hex", "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n", "0123456789abcdefghijk", ""},
        {"bare LF framing", "3\nabc\n0\n\n", "abc", ""},
        {"trailer: the first LF after the last chunk ends the body", "2\r\nhi\r\n0\r\nX-Sum: 1\r\n\r\n", "hi", "\r\n"},
        {"bytes after the last chunk stay", "2\r\nhi\r\n0\r\n\r\nHTTP/1.1 200", "hi", "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        // The size limits both reads and writes. Segments of 1 split each CR from its LF and each
        // multi-digit size between calls, while 65536 delivers the whole body in one read.
        for (size_t seg : {size_t(1), size_t(2), size_t(7), size_t(65536)}) {
            SCOPED_TRACE(std::string(c.what) + ", segments of " + std::to_string(seg));
            Dechunked d = dechunk(c.body, seg, seg);
            EXPECT_EQ(d.body, c.expect);
            EXPECT_EQ(d.left, c.left);
            EXPECT_EQ(d.state, kChunkComplete);
            // Reading must stop at the end of the body, so that bytes of a following response are
            // not taken for more chunks.
            EXPECT_EQ(d.canRead, 0);
        }
    }
}

TEST(Unchunk, LargeBodyAcrossTheRingsWrapAround) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string data(300000, '\0');
    // Random bytes include CR, LF and hex digits, so a de-chunker that searched the data for
    // framing instead of counting would corrupt the result.
    for (char& ch : data) ch = static_cast<char>(rng());
    // One cycle of the sizes covers 49483 bytes. Six cycles make 296898, and the remaining 3102 go
    // out as chunks of 1 and 3101.
    std::string body = chunkedOf(data, {1, 4095, 16384, 20000, 3, 9000}, ";x=1") + "0\r\n\r\n";
    for (int start : {0, 16000}) {
        // The first pair reads far faster than it writes and keeps the ring filled; the second
        // trickles input in and drains it at once.
        for (auto rw : {std::make_pair(size_t(65536), size_t(1000)), std::make_pair(size_t(333), size_t(65536))}) {
            SCOPED_TRACE("start " + std::to_string(start) + " read " + std::to_string(rw.first));
            Dechunked d = dechunk(body, rw.first, rw.second, start);
            // Compared as a bool so that a failure prints the two sizes and not 300000 random
            // bytes.
            EXPECT_TRUE(d.body == data) << d.body.size() << " of " << data.size() << " bytes";
            if (rw.second < rw.first) {
                EXPECT_TRUE(d.wrapped) << "a slow client keeps the ring from emptying";
            }
            EXPECT_EQ(d.left, "");
            EXPECT_EQ(d.state, kChunkComplete);
        }
    }
}

// Broken framing stops the body where it breaks (state 8), fails the
// response and forbids reuse: it never looks like the end of the body.
TEST(Unchunk, BrokenFramingStopsTheBody) {
    struct Case {
        const char* what;
        std::string body;
        std::string expect;  // what was relayed before the break
    };
    // Data ahead of the break still counts as relayed: "3" followed by "hello" gives "hel", then
    // fails at the "l" found where the line end belongs. 80000000 in hex is 2^31, one more than
    // the largest size accepted.
    const std::vector<Case> cases = {
        {"size line without digits", "\r\n\r\nrest", ""},
        {"size line of other bytes", "zz\r\nhello\r\n0\r\n\r\n", ""},
        {"junk right after the digits", "5x\r\nhello\r\n0\r\n\r\n", ""},
        {"chunk longer than its size", "3\r\nhello\r\n0\r\n\r\n", "hel"},
        {"second size line broken", "2\r\nhi\r\n-1\r\n", "hi"},
        {"size beyond 31 bits", "80000000\r\nxx", ""},
    };
    for (const Case& c : cases) {
        for (size_t seg : {size_t(1), size_t(65536)}) {
            SCOPED_TRACE(std::string(c.what) + ", segments of " + std::to_string(seg));
            Dechunked d = dechunk(c.body, seg, seg);
            EXPECT_EQ(d.body, c.expect);
            EXPECT_EQ(d.state, kChunkBroken);
            EXPECT_EQ(d.canRead, 0);
            EXPECT_EQ(d.failed, 1);
            EXPECT_EQ(d.noReuse, 1);
        }
    }
    // 7fffffff is 2147483647, the largest size accepted. Only two of its bytes arrive, and a chunk
    // that is merely unfinished must not count as broken.
    Dechunked ok = dechunk("7fffffff\r\nxx", 65536, 65536);
    EXPECT_EQ(ok.body, "xx");
    EXPECT_EQ(ok.failed, 0);
}

TEST(Unchunk, NotChunkedDoesNothing) {
    DaemonChannel c(DaemonId(1), pumpkit::loopback(1), 0, "h:1");
    // The body looks like a chunk size line on purpose; without the chunked encoding it has to
    // stay as it is.
    std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n5\r\nabc";
    feedRing(c, r, 0, r.size());
    const char* reason;
    ASSERT_EQ(c.parseResponse(nullptr, reason), 200);
    c.unchunk();
    // Compares addresses: the caller gets the ring itself here, not a chunk view.
    EXPECT_EQ(c.getResponseBuffer(), &c.responseRing);
    EXPECT_EQ(ringText(c.responseRing), "5\r\nabc");
    EXPECT_EQ(c.canRead, 1);
}

TEST(HexTable, Digits) {
    for (int b = 0; b < 256; ++b) {
        // Bytes that are not hex digits map to 16, one past the highest digit value, so they
        // cannot be mistaken for a digit.
        int expect = b >= '0' && b <= '9' ? b - '0' : b >= 'a' && b <= 'f' ? b - 'a' + 10 : b >= 'A' && b <= 'F' ? b - 'A' + 10 : 16;
        EXPECT_EQ(fromHex[static_cast<unsigned char>(b)], expect) << b;
    }
}

}  // namespace

// DaemonChannel - one TCP connection, plain or TLS, from the plug-in to a
// backend, with the two byte rings the pump fills and drains, the response
// header parser, the de-chunking state and the flags that decide whether the
// connection can serve another exchange.
#ifndef FERROW_DAEMONCHANNEL_H
#define FERROW_DAEMONCHANNEL_H

#include <prinrval.h>
#include <prio.h>
#include <prtypes.h>

#include <string>

#include "CircularBuffer.h"
#include "DaemonId.h"
#include "HttpParser.h"
#include "ProxyRequest.h"
#include "kxapi.h"

// One side of an exchange: bytes read from fd go into input, bytes of output
// are written to fd.
struct EndPoint {
    CircularBuffer* input = nullptr;
    CircularBuffer* output = nullptr;
    PRFileDesc* fd = nullptr;
    PRInt32 canRead = 1;   // reading from this side may continue
    PRInt32 canWrite = 1;  // writing to this side may continue
    PRInt64 bytesWritten = 0;  // bytes written to this side in the current exchange
};

// Header names and tokens the response handling compares with (lower case).
extern const HttpString sTransferEncoding;  // "transfer-encoding"
extern const HttpString sServer;            // "server"
extern const HttpString sConnection;        // "connection"
extern const HttpString sContentLength;     // "content-length"
extern const HttpString sSetCookie;         // "set-cookie"
extern const HttpString sClose;             // "close"
extern const HttpString sKeepAlive;         // "keep-alive"

// Value of each byte as a hex digit: '0'..'9', 'a'..'f' and 'A'..'F' give
// 0..15, every other byte (0x80 and up included) gives notHex.
struct HexDigits {
    static constexpr unsigned char notHex = 16;
    unsigned char value[256];
    constexpr HexDigits();
    unsigned char operator[](unsigned char byte) const { return value[byte]; }
};
extern const HexDigits fromHex;

// De-chunking states of a connection (their numbers are fixed).
constexpr PRInt32 kChunkStart = 0;      // start of the body
constexpr PRInt32 kChunkNone = 1;       // not chunked: nothing to strip
constexpr PRInt32 kChunkSize = 2;       // reading the chunk-size digits
constexpr PRInt32 kChunkSizeLine = 3;   // rest of the size line (extensions, CR)
constexpr PRInt32 kChunkData = 4;       // chunk data
constexpr PRInt32 kChunkDataEnd = 5;    // CR LF after the chunk data
constexpr PRInt32 kChunkLastLine = 6;   // line after the last chunk
constexpr PRInt32 kChunkComplete = 7;   // body complete
constexpr PRInt32 kChunkBroken = 8;     // framing broken: nothing more is relayed

// What the pump knows when an exchange ends, for the reuse verdict.
struct ExchangeEnd {
    bool headerSent = false;      // the response header reached the client
    PRInt64 written = 0;          // body bytes written to the client
    bool requestLeft = false;     // request body bytes the backend did not get
    bool clientGone = false;      // the client went away
    bool clientReadable = false;  // the client could still be read
};

// The connection begins with its own EndPoint: input is the response ring,
// output the request ring, fd the backend socket. One thread uses a channel at
// a time (the one that took it from its backend until it gives it back).
class DaemonChannel : public EndPoint {
public:
    static constexpr PRInt32 ringSize = 16384;

    // Makes the TCP socket (fd stays null when that fails) and both rings, then
    // reset(). hostName is the backend's name ("host:port"); its host part is
    // the name a TLS backend's certificate must carry.
    DaemonChannel(DaemonId id, const PRNetAddr& address, int secure, const char* hostName = nullptr);
    // Closes the socket and frees the rings' storage.
    ~DaemonChannel();
    DaemonChannel(const DaemonChannel&) = delete;
    DaemonChannel& operator=(const DaemonChannel&) = delete;

    // Connects within timeout (interval ticks); for a TLS backend also runs
    // the handshake, with the backend's certificate checked, in what remains
    // of the timeout. PR_FAILURE on any failure; nothing is logged.
    PRStatus connect(PRIntervalTime timeout);
    // Writes the request's header text and the empty line in one gathered
    // write. On failure: failed set, both directions closed, PR_FAILURE.
    PRStatus sendRequest(const ProxyRequest& request);
    // Ready for a new exchange: empty rings, no length, flags and de-chunking
    // state cleared. The served count, socket and last-used time stay.
    void reset();

    // Parses the backend's response header in the response ring and copies
    // the fields for the client into headers (may be NULL). 0: header not
    // complete yet; -1: unusable (failed set); else the final status (interim
    // 1xx answers other than 101 are skipped). reason is set to the reason
    // phrase inside the ring, or NULL.
    int parseResponse(pblock* headers, const char*& reason);
    // The ring the pump sends to the client from: the chunk view for a
    // chunked response, else the response ring.
    CircularBuffer* getResponseBuffer();
    // Strips the chunk framing of the bytes now in the response ring,
    // exposing chunk data through the chunk view; stops the reading from the
    // backend once the last chunk has passed. Does nothing unless chunked.
    void unchunk();

    // The exchange failed on this connection: failed set, both directions
    // closed. Counts against a backend whose connection had served nothing.
    void fail() {
        failed = 1;
        canRead = canWrite = 0;
    }
    // The connection must not serve another exchange (bytes left over, a
    // client gone, a body cut short, framing the backend cannot be trusted with).
    void forbidReuse() { noReuse = 1; }
    // Whether the response body reached the client whole: its whole length,
    // or the last chunk of a chunked body. A close-delimited body has no end
    // the connection could show.
    bool bodyComplete(PRInt64 written) const {
        return contentLength >= 0 ? written == contentLength : chunked && chunkState == kChunkComplete;
    }
    // Settles at the end of an exchange whether the connection may serve
    // another: what is left in either ring, a request body not passed on, a
    // body cut short or a client gone forbid reuse; a header that never came
    // while the client had nothing more to send fails the connection.
    void settleReuse(const ExchangeEnd& end);
    // The verdict the backend acts on when the connection comes back: kept
    // only when nothing failed, reuse was not forbidden and the response
    // allows keep-alive.
    bool reusable() const { return !failed && !noReuse && persistent; }

    // Idle-list links (changed only under the backend's lock).
    DaemonChannel* next = nullptr;
    DaemonChannel* prev = nullptr;
    DaemonId id;
    PRNetAddr address;
    PRInt32 secure = 0;
    PRInt32 served = 0;  // exchanges completed on this connection
    std::string host;    // name the certificate of a TLS backend must carry

    CircularBuffer requestRing;   // client to backend body bytes
    CircularBuffer responseRing;  // backend to client bytes
    CircularBuffer chunkView;     // de-chunked data exposed in place, no storage of its own

    PRInt64 contentLength = -1;  // -1 while the response has given none
    PRInt32 headRequest = 0;     // the response has no body
    PRInt32 persistent = 0;      // may be kept after this exchange
    PRInt32 failed = 0;          // the exchange failed on this connection
    PRInt32 noReuse = 0;         // must not be kept (bytes left over, client gone)

    HttpResponseParser parser;

    // De-chunking state, one of the kChunk* values. Framing breaks at a
    // size line without digits or with other bytes after them, a size beyond
    // 31 bits, or chunk data longer than its size.
    PRInt32 chunkState = kChunkNone;
    PRInt32 chunked = 0;
    PRInt32 chunkSize = 0;
    PRInt32 hexAccumulator = 0;
    PRInt32 sizeDigits = 0;  // digits read of the current size line
    PRInt32 exposed = 0;    // bytes in the chunk view not yet consumed from the ring
    PRInt32 remaining = 0;  // bytes of the current chunk not yet exposed

    PRIntervalTime lastUsed = 0;  // when the connection was last handed out

private:
    // Reads the keep-alive, chunking and length facts of a complete header;
    // -1 when its framing is unusable (a Content-Length that is not one valid
    // number). Chunked framing beside a Content-Length wins and forbids reuse.
    int checkFraming();
    // Copies the fields of a complete header for the client into headers
    // (may be NULL), after checkFraming.
    void copyHeaders(pblock* headers, int status);
    // Ends the de-chunking at broken framing (kChunkBroken): failed, no
    // reuse, both directions closed.
    void breakChunking();
};

// The host part of a backend name: the text before the first ':', or the text
// inside brackets for an IPv6 literal "[addr]:port".
std::string backendHostName(const char* name);

// A Content-Length value: blanks and tabs skipped, then decimal digits up to
// the first non-digit; -1 without digits or when the number overflows 63 bits.
PRInt64 readContentLength(const char* text);

#endif

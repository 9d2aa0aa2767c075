// Backend connection: construction, connect (with the TLS client), the
// request header and the reset before reuse.
#include "DaemonChannel.h"

#include <cert.h>
#include <ssl.h>
#include <sslproto.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kHeaderEnd[] = "\r\n";

// When malloc fails the ring ends up with null data, size 0 and both flags clear, so nothing is
// freed or written later; connect() tests data and refuses to go on.
char* allocRing(CircularBuffer& ring) {
    ring.data = static_cast<char*>(std::malloc(DaemonChannel::ringSize));
    ring.size = ring.data ? DaemonChannel::ringSize : 0;
    ring.ownsData = ring.data ? 1 : 0;
    ring.writable = ring.data ? 1 : 0;
    ring.clear();
    return ring.data;
}

}  // namespace

const HttpString sTransferEncoding = makeHttpString("transfer-encoding");
const HttpString sServer = makeHttpString("server");
const HttpString sConnection = makeHttpString("connection");
const HttpString sContentLength = makeHttpString("content-length");
const HttpString sSetCookie = makeHttpString("set-cookie");
const HttpString sClose = makeHttpString("close");
const HttpString sKeepAlive = makeHttpString("keep-alive");

// "[::1]:8443" gives "::1" and "app:7001" gives "app"; a name without a colon comes back whole and
// null gives an empty string. An opening bracket that is never closed falls through to the colon
// search.
std::string backendHostName(const char* name) {
    if (!name) return std::string();
    if (name[0] == '[') {
        const char* end = std::strchr(name, ']');
        if (end) return std::string(name + 1, static_cast<size_t>(end - name - 1));
    }
    const char* colon = std::strchr(name, ':');
    return colon ? std::string(name, static_cast<size_t>(colon - name)) : std::string(name);
}

// A constructor has no status to return, so a missing socket or ring stays null here and shows up
// as PR_FAILURE from connect().
DaemonChannel::DaemonChannel(DaemonId daemonId, const PRNetAddr& addr, int isSecure, const char* hostName)
    : id(daemonId), address(addr), secure(isSecure), host(backendHostName(hostName)) {
    fd = PR_NewTCPSocket();
    input = &responseRing;
    output = &requestRing;
    allocRing(requestRing);
    allocRing(responseRing);
    reset();
}

DaemonChannel::~DaemonChannel() {
    if (fd) PR_Close(fd);
    if (requestRing.ownsData) std::free(requestRing.data);
    if (responseRing.ownsData) std::free(responseRing.data);
}

PRStatus DaemonChannel::connect(PRIntervalTime timeout) {
    if (!fd || !requestRing.data || !responseRing.data) return PR_FAILURE;
    if (secure) {
        PRFileDesc* ssl = SSL_ImportFD(nullptr, fd);
        if (!ssl) return PR_FAILURE;
        // Replaced before any option is set, so that on each later failure the destructor closes
        // the descriptor exactly once, through the SSL layer.
        fd = ssl;  // closing the SSL descriptor closes the socket too
        const SSLVersionRange range = {SSL_LIBRARY_VERSION_TLS_1_2, SSL_LIBRARY_VERSION_TLS_1_3};
        if (SSL_OptionSet(fd, SSL_SECURITY, PR_TRUE) != SECSuccess) return PR_FAILURE;
        if (SSL_OptionSet(fd, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE) != SECSuccess) return PR_FAILURE;
        if (SSL_VersionRangeSet(fd, &range) != SECSuccess) return PR_FAILURE;
        if (SSL_AuthCertificateHook(fd, SSL_AuthCertificate, CERT_GetDefaultCertDB()) != SECSuccess)
            return PR_FAILURE;
        // SSL_AuthCertificate compares the certificate with the name set here, so this has to come
        // before the handshake.
        if (SSL_SetURL(fd, host.c_str()) != SECSuccess) return PR_FAILURE;
    }
    const PRIntervalTime start = PR_IntervalNow();
    if (PR_Connect(fd, &address, timeout) != PR_SUCCESS) return PR_FAILURE;
    if (!secure) return PR_SUCCESS;
    // The handshake gets what is left of the connect timeout, so a port that
    // accepts and never speaks TLS cannot hold the caller for ever.
    PRIntervalTime left = timeout;
    if (timeout != PR_INTERVAL_NO_TIMEOUT) {
        const PRIntervalTime spent = static_cast<PRIntervalTime>(PR_IntervalNow() - start);
        // Intervals are unsigned: without this test an overrun would make the subtraction below
        // wrap to a huge wait. With a timeout of 5000 ticks and 1200 spent connecting, the
        // handshake gets 3800.
        if (spent >= timeout) return PR_FAILURE;
        left = timeout - spent;
    }
    return SSL_ForceHandshakeWithTimeout(fd, left) == SECSuccess ? PR_SUCCESS : PR_FAILURE;
}

PRStatus DaemonChannel::sendRequest(const ProxyRequest& request) {
    PRIOVec pieces[2];
    pieces[0].iov_base = const_cast<char*>(request.text() ? request.text() : "");
    // A request without text becomes a zero-length piece, and only the empty line is sent.
    pieces[0].iov_len = request.text() ? request.length() : 0;
    pieces[1].iov_base = const_cast<char*>(kHeaderEnd);
    pieces[1].iov_len = 2;
    if (!fd || INTnet_writev(fd, pieces, 2) < 0) {
        fail();
        return PR_FAILURE;
    }
    headRequest = request.isHeadRequest() ? 1 : 0;
    return PR_SUCCESS;
}

// The checks add up: forbidReuse() only keeps the connection out of the idle list, while fail()
// also closes both directions and can count against the backend.
void DaemonChannel::settleReuse(const ExchangeEnd& end) {
    if (responseRing.count) forbidReuse();
    // A backend that answered before it had the whole request body would
    // read the next request as the rest of it.
    if (end.requestLeft || requestRing.count) forbidReuse();
    if (end.headerSent) {
        // With a Content-Length of 500 and 320 bytes written the body was cut short. A body with
        // neither length nor chunking never counts as complete, so its connection is not kept
        // either.
        if (!bodyComplete(end.written)) forbidReuse();
        return;
    }
    // Tested before the last line, because a client that left also leaves no header sent and would
    // otherwise make the backend look faulty.
    if (end.clientGone) {
        forbidReuse();  // and nothing is charged to the backend
        return;
    }
    if (!end.clientReadable) fail();
}

void DaemonChannel::reset() {
    requestRing.clear();
    responseRing.clear();
    // The view points into the response ring's storage, so it is replaced by an empty one rather
    // than left showing bytes of the previous exchange.
    chunkView = CircularBuffer();
    contentLength = -1;
    // With persistent at 0, reusable() stays false until a response has allowed keep-alive.
    headRequest = persistent = failed = noReuse = 0;
    chunkState = kChunkNone;
    chunked = chunkSize = hexAccumulator = sizeDigits = exposed = remaining = 0;
    canRead = canWrite = 1;
    bytesWritten = 0;
}

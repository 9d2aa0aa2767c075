// Helpers for the connection, response and pump tests.
#include "pumpkit.h"

#include <prerror.h>
#include <prnetdb.h>

#include <fcntl.h>
#include <private/pprio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "Proxy.h"

#include "kxtest.h"

namespace pumpkit {

// Supplies both ends around a pump under test. ScriptedBackend accepts loopback connections and
// runs a test's script on each, while Exchange ties a client session, a request and a channel
// together and runs KxapiProxy::process on a thread of its own. The order is start(), client
// traffic, join(): the result, the times and the channel's flags are settled once the pump thread
// has ended, and done_ signals that end to a reader that has not joined yet. The reading helpers
// wait in short slices so that they can keep a deadline.
PRNetAddr loopback(int port) {
    PRNetAddr addr;
    std::memset(&addr, 0, sizeof addr);
    PR_InitializeNetAddr(PR_IpAddrLoopback, static_cast<PRUint16>(port), &addr);
    return addr;
}

size_t feedRing(DaemonChannel& c, const std::string& text, size_t at, size_t n) {
    CircularBuffer& ring = c.responseRing;
    size_t take = std::min({n, text.size() - at, static_cast<size_t>(ring.room())});
    std::memcpy(ring.data + ring.writeIndex, text.data() + at, take);
    ring.added(static_cast<PRInt32>(take));
    return take;
}

std::string ringText(const CircularBuffer& ring) {
    std::string out;
    for (PRInt32 i = 0; i < ring.count; ++i) out += ring.data[(ring.readIndex + i) % ring.size];
    return out;
}

namespace {

// Binds fd to 127.0.0.1 on a free port and listens, with room for every
// connection a test holds unaccepted; the port, or 0.
int listenOnLoopback(PRFileDesc* fd) {
    PRNetAddr addr = loopback(0), bound;
    if (!fd || PR_Bind(fd, &addr) != PR_SUCCESS || PR_Listen(fd, 128) != PR_SUCCESS) return 0;
    PR_GetSockName(fd, &bound);
    return PR_ntohs(bound.inet.port);
}

}  // namespace

TextRequest::TextRequest(const std::string& text, bool head) {
    buffer_ = INTsystem_strdup(text.c_str());
    length_ = static_cast<int>(text.size());
    headRequest_ = head;
}

ScriptedBackend::ScriptedBackend(Script script, int connections) {
    listener_ = PR_NewTCPSocket();
    port_ = listenOnLoopback(listener_);
    if (!port_) return;
    thread_ = std::thread([this, script, connections]() {
        for (int i = 0; i < connections && !stop_; ++i) {
            PRFileDesc* conn = nullptr;
            // Each connection is awaited for at most 30 seconds, in steps of 100 ms so that stop_
            // is noticed. Giving up on one ends the thread, so later connections are not served
            // either.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!conn && !stop_ && std::chrono::steady_clock::now() < until)
                conn = PR_Accept(listener_, nullptr, PR_MillisecondsToInterval(100));
            if (!conn) return;
            script(conn, i);
            PR_Close(conn);
        }
    });
}

ScriptedBackend::~ScriptedBackend() {
    // The thread accepts on listener_, so it must have ended before the close. stop_ does not cut
    // short a script already running; the destructor waits for it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_) PR_Close(listener_);
}

void ScriptedBackend::join() {
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedBackend::received() const {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

void ScriptedBackend::addReceived(const std::string& bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    received_ += bytes;
}

bool sendAll(PRFileDesc* fd, const std::string& bytes) {
    return PR_Send(fd, bytes.data(), static_cast<PRInt32>(bytes.size()), 0, PR_SecondsToInterval(30)) ==
           static_cast<PRInt32>(bytes.size());
}

// Takes one byte per call so that nothing beyond the blank line is consumed: body bytes or a next
// request stay in the socket for the following read. On a close or a passed deadline the result is
// whatever came so far.
std::string readHeader(PRFileDesc* fd, int ms) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        PRInt32 n = PR_Recv(fd, &c, 1, 0, PR_MillisecondsToInterval(100));
        if (n == 0) break;
        if (n > 0) out += c;
    }
    return out;
}

std::string readN(PRFileDesc* fd, size_t n, int ms) {
    std::string out;
    std::string buf(65536, '\0');
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
        size_t want = std::min(buf.size(), n - out.size());
        PRInt32 r = PR_Recv(fd, &buf[0], static_cast<PRInt32>(want), 0, PR_MillisecondsToInterval(100));
        if (r == 0) break;
        if (r > 0) out.append(buf, 0, static_cast<size_t>(r));
        else if (PR_GetError() != PR_IO_TIMEOUT_ERROR && PR_GetError() != PR_WOULD_BLOCK_ERROR) break;
    }
    return out;
}

// Does not close fd itself: it sets a zero linger, which turns the later close into a reset
// instead of an orderly end.
void closeWithReset(PRFileDesc* fd) {
    PRSocketOptionData linger;
    linger.option = PR_SockOpt_Linger;
    linger.value.linger.polarity = PR_TRUE;
    linger.value.linger.linger = 0;
    PR_SetSocketOption(fd, &linger);
}

int sh(const std::string& cmd) { return kxtest::run({"/bin/bash", "-c", cmd}).status; }

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

namespace {

pblock* configBlock(int pollTimeoutMs) {
    pblock* pb = INTpblock_create(11);
    INTpblock_nvinsert("servers", "http://127.0.0.1", pb);
    INTpblock_nvinsert("poll-timeout", std::to_string(pollTimeoutMs).c_str(), pb);
    return pb;
}

long threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

Exchange::Exchange(int port, const std::string& method, const std::string& uri, const kxtestkit::HeaderList& headers,
                   int pollTimeoutMs, std::unique_ptr<DaemonChannel> reused)
    : Exchange(Backend{port, 0, "127.0.0.1"}, method, uri, headers, pollTimeoutMs, std::move(reused)) {}

Exchange::Exchange(const Backend& backend, const std::string& method, const std::string& uri,
                   const kxtestkit::HeaderList& headers, int pollTimeoutMs, std::unique_ptr<DaemonChannel> reused)
    : request_(session_, method, uri, headers), params_(configBlock(pollTimeoutMs)), config_(params_),
      forwarded_(config_, session_.sn(), request_.rq()),
      own_(reused ? std::move(reused)
                  : std::make_unique<DaemonChannel>(DaemonId(0x123456), loopback(backend.port), backend.secure,
                                                    backend.name.c_str())),
      channel(*own_), connected_(own_->served > 0) {
    // Clears what the previous exchange left in the channel; its socket stays in use, since
    // start() will not connect again.
    if (connected_) channel.reset();
}

Exchange::~Exchange() {
    join();
    INTpblock_free(params_);
}

bool Exchange::start() {
    if (forwarded_.format(channel.id) != PR_SUCCESS) return false;
    if (!connected_ && channel.connect(3000) != PR_SUCCESS) return false;
    began_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this]() {
        long cpu0 = threadCpuMs();
        KxapiProxy proxy(nullptr, config_, forwarded_, session_.sn(), request_.rq());
        result_ = proxy.process(channel);
        clientGone_ = proxy.clientGone();
        answerBroken_ = proxy.answerBroken();
        cpuMs_ = threadCpuMs() - cpu0;
        ended_ = std::chrono::steady_clock::now();
        done_ = true;
    });
    return true;
}

PRStatus Exchange::join() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

std::unique_ptr<DaemonChannel> Exchange::takeChannel() {
    join();
    // Marks the connection as used, which the next Exchange reads as connected. own_ is empty
    // afterwards, so this can be called only once per exchange.
    ++own_->served;
    return std::move(own_);
}

std::chrono::milliseconds Exchange::took() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - began_);
}

kxtestkit::Response Exchange::readResponse(int ms) {
    std::string raw = readHeader(client(), ms);
    kxtestkit::Response r;
    kxtestkit::parseResponse(raw, r);
    std::string len = r.header("content-length");
    // Without a length the body ends where the pump stopped sending.
    size_t want = len.empty() ? SIZE_MAX : std::stoull(len);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (r.body.size() < want && std::chrono::steady_clock::now() < until) {
        // Sampled before the read, not after. The pump could send its last bytes and finish
        // between an empty read and a later test, and those bytes would be lost; an empty read
        // after done_ was already set shows that nothing is left.
        bool finished = done_;
        std::string piece = readN(client(), want - r.body.size(), 100);
        r.body += piece;
        if (piece.empty() && finished) break;
    }
    return r;
}

void Exchange::abortClient() {
    // The session owns the client end and closes it later; the socket under
    // it is replaced by /dev/null, which closes it now. Unread bytes and a
    // zero linger make the kernel answer the pump's writes with a reset.
    closeWithReset(client());
    int devnull = open("/dev/null", O_RDWR);
    // Replaces the socket under the same descriptor number, so the session's later close hits
    // /dev/null and not a number that has since been given to something else.
    dup2(devnull, static_cast<int>(PR_FileDesc2NativeHandle(client())));
    close(devnull);
}

ClientSender::ClientSender(PRFileDesc* fd, std::string bytes) : bytes_(std::move(bytes)) {
    thread_ = std::thread([this, fd]() {
        size_t at = 0;
        while (at < bytes_.size() && !stop_) {
            // Short sends let the loop look at stop_ about every 200 ms; a time-out just means
            // that the peer is not reading yet, and the send is retried.
            PRInt32 n = PR_Send(fd, bytes_.data() + at, static_cast<PRInt32>(std::min<size_t>(65536, bytes_.size() - at)),
                                0, PR_MillisecondsToInterval(200));
            if (n > 0)
                at += static_cast<size_t>(n);
            else if (PR_GetError() != PR_IO_TIMEOUT_ERROR)
                break;
        }
        sent_ = at;
    });
}

void ClientSender::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace pumpkit

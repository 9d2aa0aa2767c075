/*
 * Runs TLS connections through the kxtls functions over loopback, with curl, openssl s_client and
 * tstclnt as the peers, and checks both what the server recorded and what the client printed. A
 * test makes a model socket, hands it to a server that accepts on its own thread, runs clients one
 * after another, and reads back a copy of the recorded results under a lock. The model has to
 * outlive the server that borrows it. The connection tests share one certificate database, opened
 * once for the suite. The tests of how that database is chosen run in child processes instead, and
 * report through exit status and stderr.
 */
#include <gtest/gtest.h>

#include <prerror.h>
#include <prnetdb.h>
#include <prthread.h>
#include <ssl.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "kxapi.h"
#include "kxtest.h"
#include "kxtls.h"
#include "nssdb.h"

namespace {

using Facts = std::map<std::string, std::string>;

struct BlockDeleter {
    void operator()(pblock* pb) const { INTpblock_free(pb); }
};
using Block = std::unique_ptr<pblock, BlockDeleter>;

struct FdCloser {
    void operator()(PRFileDesc* fd) const { PR_Close(fd); }
};
using Fd = std::unique_ptr<PRFileDesc, FdCloser>;

// Flattens the hash buckets and their chains into one map. Entries with the same name collapse
// into one key, the last one walked winning, which is why serve() counts the raw entries
// separately to find duplicates. An entry with a null value still gets a key.
Facts factsOf(const pblock* pb, const std::string& prefix = "") {
    Facts f;
    for (int i = 0; i < pb->hsize; ++i)
        for (const pb_entry* e = pb->ht[i]; e; e = e->next)
            f[prefix + e->param->name] = e->param->value ? e->param->value : "";
    return f;
}

// What the server saw on one connection.
struct Seen {
    bool handshake = false;
    // Set only when the import or handshake failed; it stays 0 on a connection that was answered.
    PRErrorCode error = 0;
    Facts facts;  // client block entries, and "var:" + variable names
};

// A loopback TLS server on an NSPR listener: each connection is put under TLS
// with kxtls_import and kxtls_handshake, its facts filled with
// kxtls_fill_facts, and answered with those facts as key=value lines.
class TlsServer {
public:
    // Binds to port 0 so that the system picks a free port, then reads the chosen one back with
    // PR_GetSockName. If any step fails, port_ stays 0 and no thread starts, so a caller can check
    // port() before using the server. The thread starts last, in the body, when the members it
    // uses are already constructed. The model is borrowed and must stay open until the destructor
    // has joined the thread.
    explicit TlsServer(PRFileDesc* model, PRIntervalTime handshakeTimeout = PR_SecondsToInterval(10))
        : model_(model), handshakeTimeout_(handshakeTimeout) {
        listener_.reset(PR_NewTCPSocket());
        PRNetAddr addr;
        PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
        if (!listener_ || PR_Bind(listener_.get(), &addr) != PR_SUCCESS || PR_Listen(listener_.get(), 16) != PR_SUCCESS ||
            PR_GetSockName(listener_.get(), &addr) != PR_SUCCESS) {
            ADD_FAILURE() << "listener: " << PR_ErrorToName(PR_GetError());
            return;
        }
        port_ = PR_ntohs(addr.inet.port);
        thread_ = std::thread([this] { loop(); });
    }
    ~TlsServer() {
        // The loop looks at the flag between accepts, so the join waits for at most one 200 ms
        // slice plus the connection being served. Joining here, before the members are destroyed,
        // keeps the thread from using a closed listener or a dead vector.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    // What was seen once at least n connections were recorded (or after 10 s): a client
    // refused in the handshake can exit before the server thread records the refusal.
    std::vector<Seen> seenAtLeast(size_t n) {
        // 500 rounds of 20 ms make the 10 s limit. On time-out the caller gets the shorter list,
        // so it has to check the size itself.
        for (int i = 0; i < 500; ++i) {
            std::vector<Seen> s = seen();
            if (s.size() >= n) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen();
    }

private:
    void loop() {
        // Bounded: at most 10 minutes of 200 ms accept slices.
        for (int slice = 0; slice < 3000 && !stop_; ++slice) {
            PRNetAddr peer;
            // A time-out returns null and merely uses up a slice. Connections are served one at a
            // time on this thread, so results are recorded in the order of acceptance, and a
            // silent client holds up the next one until its handshake time-out.
            PRFileDesc* fd = PR_Accept(listener_.get(), &peer, PR_MillisecondsToInterval(200));
            if (fd) serve(Fd(fd));
        }
    }

    // Owns the accepted socket: closing happens when accepted is destroyed, after record() on
    // either path. A client that reads to the end of the stream therefore finds its connection
    // already recorded. ssl is not closed separately.
    void serve(Fd accepted) {
        Seen s;
        PRFileDesc* ssl = kxtls_import(model_, accepted.get());
        if (!ssl || kxtls_handshake(ssl, handshakeTimeout_) != PR_SUCCESS) {
            // Read at once, because a later NSPR call on this thread could overwrite the error
            // code.
            s.error = PR_GetError();
            record(s);
            return;
        }
        s.handshake = true;
        Block client(INTpblock_create(5)), vars(INTpblock_create(5));
        // Entered before the facts are filled, so the tests can check that filling leaves an
        // existing entry in place.
        INTpblock_nvinsert("ip", "127.0.0.1", client.get());
        // Filled twice, as for a second request on the connection: no duplicates.
        kxtls_fill_facts(ssl, client.get(), vars.get());
        kxtls_fill_facts(ssl, client.get(), vars.get());
        s.facts = factsOf(client.get());
        for (const auto& v : factsOf(vars.get(), "var:")) s.facts.insert(v);
        // Counts raw entries against distinct names. If the second fill had added another
        // "cipher", the chains would hold one entry more than the map has keys, and the
        // "duplicates" fact would appear. Only the client block is checked this way.
        size_t entries = 0;
        for (int i = 0; i < client->hsize; ++i)
            for (const pb_entry* e = client->ht[i]; e; e = e->next) ++entries;
        if (entries != factsOf(client.get()).size()) s.facts["duplicates"] = "yes";

        // Read the request head (bounded), then answer and close.
        std::string request;
        char buf[4096];
        // Searches the whole text gathered so far, so a blank line split across two reads is still
        // found. The limits are 64 reads of up to 4096 bytes, 256 KiB in all, with 5 s for each
        // read. A close, error or time-out ends the reading, but the answer is still sent.
        for (int i = 0; i < 64 && request.find("\r\n\r\n") == std::string::npos; ++i) {
            int n = PR_Recv(ssl, buf, sizeof buf, 0, PR_SecondsToInterval(5));
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        record(s);  // before the answer, so a client that got it finds it recorded
        std::string body;
        for (const auto& f : s.facts) {
            std::string v = f.second;
            // Keeps each fact on one line of the answer: a certificate value "AB\r\nCD" is sent as
            // "AB|CD". v is a copy, so the recorded fact keeps its line breaks.
            for (size_t at; (at = v.find("\r\n")) != std::string::npos;) v.replace(at, 2, "|");
            body += f.first + "=" + v + "\n";
        }
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        PR_Send(ssl, answer.data(), static_cast<PRInt32>(answer.size()), 0, PR_SecondsToInterval(5));
        // Signals the end of the data to clients that read until the stream ends; the socket
        // itself is closed on return.
        PR_Shutdown(ssl, PR_SHUTDOWN_SEND);
    }

    // Runs on the server thread while the test thread may be copying the list in seen(), hence the
    // lock.
    void record(const Seen& s) {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.push_back(s);
    }

    PRFileDesc* model_;
    PRIntervalTime handshakeTimeout_;
    Fd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// The client certificate's DER in base64, lines joined by CR LF, from its PEM copy.
std::string pemBody(const std::string& pemPath) {
    std::string pem = kxtest::readFile(pemPath), out;
    // Starts after the line break that ends the BEGIN line, so text ahead of the marker is
    // skipped.
    size_t begin = pem.find('\n', pem.find("-----BEGIN CERTIFICATE-----")) + 1;
    size_t end = pem.find("-----END CERTIFICATE-----");
    std::string body = pem.substr(begin, end - begin);
    for (size_t at = 0; at < body.size();) {
        size_t nl = body.find('\n', at);
        // When no further line break exists, nl - at is far larger than the text and substr stops
        // at the end, which yields the last line whole.
        std::string line = body.substr(at, nl - at);
        if (!line.empty()) out += (out.empty() ? "" : "\r\n") + line;
        at = nl == std::string::npos ? body.size() : nl + 1;
    }
    return out;
}

// The database is set up once for the suite, not per test, because a process gets only one
// effective kxtls_init.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new kxtest::TempDir("kxtls");
        db_ = new kxtest::NssDb(kxtest::makeNssDb(dir_->path() + "/config"));
        ASSERT_FALSE(db_->dir.empty());
        std::string err;
        // The instance's config directory holds cert9.db: it is the database.
        ASSERT_EQ(kxtls_init(db_->dir.c_str(), nullptr, err), PR_SUCCESS) << err;
        // A second call is a no-op, whatever it names.
        ASSERT_EQ(kxtls_init("/nonexistent", "/nonexistent", err), PR_SUCCESS) << err;
    }
    static void TearDownTestSuite() {
        // Shut down before db_ and dir_ go, since the open database lives in that directory. The
        // tests hold their models in local Fd objects, so those are closed by now.
        kxtls_shutdown();
        delete db_;
        delete dir_;
    }

    // Returns null after recording a failure, so callers assert on the result. They declare the
    // model ahead of the TlsServer, which makes the server stop first when the test ends.
    static Fd model(int clientAuth) {
        std::string err;
        Fd m(kxtls_model(db_->serverNick.c_str(), clientAuth, err));
        EXPECT_NE(m, nullptr) << err;
        return m;
    }

    static kxtest::TempDir* dir_;
    static kxtest::NssDb* db_;
};
kxtest::TempDir* Tls::dir_ = nullptr;
kxtest::NssDb* Tls::db_ = nullptr;

// Full path of a program on PATH (the process helpers exec without a search).
std::string tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // With PATH "/a:/b" this tries "/a/curl", moves to index 3, tries "/b/curl", and ends at index
    // 6, past the size of 5. When nothing executable is found the bare name is returned, and the
    // run then fails in the caller's checks.
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        std::string candidate = dirs.substr(at, colon - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return name;
}

// One real client run against the server.
struct Client {
    const char* name;
    bool withCert;
    // Builds the command line at run time, because the port is known only once the server listens.
    std::vector<std::string> (*argv)(const kxtest::NssDb& db, int port, bool withCert);
    // True for s_client and tstclnt, which pass their standard input to the server; curl writes
    // its own request.
    bool sendsRequestOnStdin;
};

std::vector<std::string> curlArgs(const kxtest::NssDb& db, int port, bool withCert) {
    std::vector<std::string> a = {tool("curl"), "-sS", "--max-time", "20", "--cacert", db.caPem()};
    if (withCert) a.insert(a.end(), {"--cert", db.clientPem(), "--key", db.clientKey()});
    a.push_back("https://127.0.0.1:" + std::to_string(port) + "/facts");
    return a;
}
// Differs from curlArgs in two ways: the version is capped at TLS 1.2, and the server is reached
// by name, so its certificate has to match "localhost" and not the address.
std::vector<std::string> curlLocalhostTls12Args(const kxtest::NssDb& db, int port, bool withCert) {
    std::vector<std::string> a = {tool("curl"), "-sS", "--max-time", "20", "--tls-max", "1.2", "--cacert", db.caPem()};
    if (withCert) a.insert(a.end(), {"--cert", db.clientPem(), "--key", db.clientKey()});
    a.push_back("https://localhost:" + std::to_string(port) + "/facts");
    return a;
}
std::vector<std::string> opensslArgs(const kxtest::NssDb& db, int port, bool withCert) {
    // Without -verify_return_error, s_client would carry on after a failed certificate check and
    // the run would prove nothing about trust. -ign_eof keeps the connection open once the piped
    // request has ended, so the answer can still arrive.
    std::vector<std::string> a = {tool("openssl"), "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                  "-CAfile", db.caPem(), "-verify_return_error", "-verify_ip", "127.0.0.1",
                                  "-ign_eof", "-quiet"};
    if (withCert) a.insert(a.end(), {"-cert", db.clientPem(), "-key", db.clientKey()});
    return a;
}
// tstclnt offers any client certificate its database holds, so without one it
// runs on a database that trusts the CA and holds nothing else.
std::string trustOnlyDb(const kxtest::NssDb& db) {
    std::string dir = db.dir + "-trust";
    // The first call creates the database and later ones reuse it.
    if (kxtest::fileExists(dir + "/cert9.db")) return "sql:" + dir;
    kxtest::makeDirs(dir);
    kxtest::RunResult made = kxtest::run({tool("certutil"), "-N", "-d", "sql:" + dir, "--empty-password"});
    // In the first trust field, C lets the CA vouch for TLS servers, which tstclnt needs to accept
    // the test server.
    kxtest::RunResult added = kxtest::run(
        {tool("certutil"), "-A", "-d", "sql:" + dir, "-n", "KX-Test-CA", "-t", "CT,C,C", "-a", "-i", db.caPem()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(added.status, 0) << added.err;
    return "sql:" + dir;
}
std::vector<std::string> tstclntArgs(const kxtest::NssDb& db, int port, bool withCert) {
    std::vector<std::string> a = {tool("tstclnt"), "-h", "127.0.0.1", "-p", std::to_string(port), "-d",
                                  withCert ? db.sqlDir() : trustOnlyDb(db)};
    if (withCert) a.insert(a.end(), {"-n", db.clientNick});
    return a;
}

// The order matters: ClientCertificateOffNeverAsksForOne picks the curl entry with a certificate
// by index 1.
const Client kClients[] = {
    {"curl", false, curlArgs, false},
    {"curl-cert", true, curlArgs, false},
    {"curl-tls12-localhost", false, curlLocalhostTls12Args, false},
    {"curl-tls12-localhost-cert", true, curlLocalhostTls12Args, false},
    {"openssl", false, opensslArgs, true},
    {"openssl-cert", true, opensslArgs, true},
    {"tstclnt", false, tstclntArgs, true},
    {"tstclnt-cert", true, tstclntArgs, true},
};

// The 30 s limit lies above curl's own 20 s, so a stuck curl reports its own error first.
kxtest::RunResult runClient(const Client& c, const kxtest::NssDb& db, int port) {
    return kxtest::run(c.argv(db, port, c.withCert), c.sendsRequestOnStdin ? "GET /facts HTTP/1.0\r\n\r\n" : "", {},
                       std::chrono::seconds(30));
}

TEST_F(Tls, RealClientsSeeTheServerAndTheServerFillsTheFacts) {
    // In this mode a certificate is asked for but not demanded, so both kinds of client must get
    // through.
    Fd m = model(KXTLS_CLIENTAUTH_REQUEST);
    ASSERT_NE(m, nullptr);
    TlsServer server(m.get());
    ASSERT_GT(server.port(), 0);
    const std::string cert = pemBody(db_->clientPem());
    // Guards the comparison below: f["var:auth-cert"] gives an empty string for a missing fact,
    // which would equal an empty cert.
    ASSERT_GT(cert.size(), 600u);

    for (const Client& c : kClients) {
        SCOPED_TRACE(c.name);
        size_t before = server.seen().size();
        kxtest::RunResult r = runClient(c, *db_, server.port());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Seen> seen = server.seen();
        ASSERT_EQ(seen.size(), before + 1);
        const Seen& s = seen.back();
        ASSERT_TRUE(s.handshake) << PR_ErrorToName(s.error);
        // A copy, because operator[] adds missing keys and s is const. For the same reason the
        // absence checks below use count() on names not yet indexed.
        Facts f = s.facts;

        EXPECT_EQ(f.count("duplicates"), 0u);
        EXPECT_EQ(f["ip"], "127.0.0.1");
        EXPECT_EQ(f["cipher"].rfind("TLS_", 0), 0u) << f["cipher"];
        // std::stoi throws on a missing or non-numeric fact, which also fails the test.
        EXPECT_GE(std::stoi(f["keysize"]), 128);
        EXPECT_GE(std::stoi(f["secret-keysize"]), 128);
        EXPECT_LE(std::stoi(f["secret-keysize"]), std::stoi(f["keysize"]));
        // A 32-byte session ID in base64.
        EXPECT_EQ(f["ssl-id"].size(), 44u) << f["ssl-id"];
        if (c.withCert) {
            EXPECT_EQ(f["issuer_dn"], "CN=KX Test CA,O=KX Test");
            EXPECT_EQ(f["user_dn"], "CN=kx-test-client,O=KX Test");
            EXPECT_EQ(f["var:auth-cert"], cert);
        } else {
            EXPECT_EQ(f.count("issuer_dn"), 0u);
            EXPECT_EQ(f.count("user_dn"), 0u);
            EXPECT_EQ(f.count("var:auth-cert"), 0u);
        }
        // The client received what the server filled.
        EXPECT_NE(r.out.find("cipher=" + f["cipher"] + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("user_dn=") != std::string::npos, c.withCert) << r.out;
    }
}

TEST_F(Tls, RequiredClientCertificateRefusesClientsWithoutOne) {
    Fd m = model(KXTLS_CLIENTAUTH_REQUIRE);
    ASSERT_NE(m, nullptr);
    TlsServer server(m.get());
    for (const Client& c : kClients) {
        SCOPED_TRACE(c.name);
        size_t before = server.seen().size();
        kxtest::RunResult r = runClient(c, *db_, server.port());
        // Waits for the record, since no answer tells a refused client that the server has
        // finished with it.
        std::vector<Seen> seen = server.seenAtLeast(before + 1);
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().handshake, c.withCert) << PR_ErrorToName(seen.back().error);
        if (c.withCert) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(seen.back().facts["user_dn"], "CN=kx-test-client,O=KX Test");
        } else {
            // The exit status is not checked for a refused client: under TLS 1.3 a client can
            // complete its side of the handshake before the refusal reaches it. What counts is
            // that no facts came back.
            EXPECT_EQ(r.out.find("cipher="), std::string::npos) << r.out;
        }
    }
}

TEST_F(Tls, ClientCertificateOffNeverAsksForOne) {
    Fd m = model(KXTLS_CLIENTAUTH_OFF);
    ASSERT_NE(m, nullptr);
    TlsServer server(m.get());
    kxtest::RunResult r = runClient(kClients[1], *db_, server.port());  // curl offering a certificate
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].handshake);
    EXPECT_EQ(seen[0].facts.count("user_dn"), 0u);
    EXPECT_EQ(seen[0].facts.count("var:auth-cert"), 0u);
    // Shows that facts were filled at all, so the two missing ones above mean something.
    EXPECT_EQ(seen[0].facts.count("cipher"), 1u);
}

TEST_F(Tls, HandshakeTimesOutOnASilentClientAndFailsOnPlainHttp) {
    Fd m = model(KXTLS_CLIENTAUTH_OFF);
    ASSERT_NE(m, nullptr);
    // The 2 s handshake limit lies well inside the 20 s the clients wait for the close.
    TlsServer server(m.get(), PR_SecondsToInterval(2));
    {
        kxtest::TcpClient silent(server.port());
        ASSERT_TRUE(silent.ok());
        std::string out;
        // The server gives up after its handshake time-out and closes.
        EXPECT_TRUE(silent.recvToEof(out, std::chrono::seconds(20)));
    }
    {
        // A plain-HTTP client: the handshake fails (at the latest at its time-out) and the server closes.
        kxtest::TcpClient plain(server.port());
        ASSERT_TRUE(plain.ok());
        ASSERT_TRUE(plain.send("GET / HTTP/1.0\r\n\r\n"));
        std::string out;
        EXPECT_TRUE(plain.recvToEof(out, std::chrono::seconds(20)));
        EXPECT_EQ(out.find("HTTP/1.0 200"), std::string::npos);
    }
    // No waiting is needed: both clients saw the end of the stream, and serve() records before it
    // closes. They ran in turn, so index 0 is the silent one.
    std::vector<Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].handshake);
    EXPECT_EQ(seen[0].error, PR_IO_TIMEOUT_ERROR) << PR_ErrorToName(seen[0].error);
    EXPECT_FALSE(seen[1].handshake);
}

TEST_F(Tls, ModelReportsMissingCertificateAndBadMode) {
    std::string err;
    EXPECT_EQ(kxtls_model("No-Such-Cert", 0, err), nullptr);
    EXPECT_NE(err.find("\"No-Such-Cert\" not found"), std::string::npos) << err;
    err.clear();
    // The nickname is valid here, so the refusal can only come from the mode.
    EXPECT_EQ(kxtls_model(db_->serverNick.c_str(), 3, err), nullptr);
    EXPECT_NE(err.find("client-auth"), std::string::npos) << err;
    err.clear();
    EXPECT_EQ(kxtls_model("", 0, err), nullptr);
    EXPECT_FALSE(err.empty());
    // The CA is in the database but has no key.
    err.clear();
    EXPECT_EQ(kxtls_model("KX-Test-CA", 0, err), nullptr);
    EXPECT_NE(err.find("no private key"), std::string::npos) << err;
    EXPECT_EQ(kxtls_import(nullptr, nullptr), nullptr);
}

// Which database kxtls_init opens is decided once per process, so each choice
// runs in a child process of its own (death-test machinery, re-executed).
class TlsInit : public ::testing::Test {
protected:
    // The threadsafe style starts the binary again and re-runs the test up to its EXPECT_EXIT, so
    // the child has not yet called kxtls_init. The class does not derive from Tls, whose suite
    // set-up would call it first.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The death-test child re-runs the test, making its own scratch directory, and ends with
// _Exit: it removes that directory first.
[[noreturn]] void exitChild(kxtest::TempDir& scratch, int code) {
    scratch.remove();
    std::_Exit(code);
}

// Exit status 0 when init succeeds and the server certificate is found as expected.
[[noreturn]] void initAndProbe(kxtest::TempDir& scratch, const char* configDir, const char* override,
                               bool expectCert) {
    std::string err;
    // Exit status 2 means that init failed, and 3 that the certificate's presence was not as
    // expected, so a failing test shows which step went wrong.
    if (kxtls_init(configDir, override, err) != PR_SUCCESS) {
        std::fprintf(stderr, "init: %s\n", err.c_str());
        exitChild(scratch, 2);
    }
    PRFileDesc* m = kxtls_model("Server-Cert", 0, err);
    bool found = m != nullptr;
    // Closed before the shutdown, so that no socket still refers to the certificate and key.
    if (m) PR_Close(m);
    kxtls_shutdown();
    // EXPECT_EXIT matches its pattern against this text. "found" also occurs in "not found", so it
    // is the exit status that tells the two outcomes apart.
    std::fprintf(stderr, "model: %s\n", found ? "found" : err.c_str());
    exitChild(scratch, found == expectCert ? 0 : 3);
}

TEST_F(TlsInit, OverrideDirectoryWinsOverTheConfigDirectory) {
    kxtest::TempDir t("kxtls-init");
    kxtest::NssDb db = kxtest::makeNssDb(t / "elsewhere");
    ASSERT_FALSE(db.dir.empty());
    // Left without a database, so a certificate that is found must come from the override
    // directory.
    kxtest::makeDirs(t / "config");
    EXPECT_EXIT(initAndProbe(t, (t / "config").c_str(), db.dir.c_str(), true), ::testing::ExitedWithCode(0),
                "found");
}

TEST_F(TlsInit, WithoutCert9TheCoreRunsWithoutDatabase) {
    kxtest::TempDir t("kxtls-init");
    kxtest::makeDirs(t / "config");
    EXPECT_EXIT(initAndProbe(t, (t / "config").c_str(), nullptr, false), ::testing::ExitedWithCode(0), "not found");
    EXPECT_EXIT(initAndProbe(t, nullptr, "", false), ::testing::ExitedWithCode(0), "not found");
}

TEST_F(TlsInit, UnusableOverrideIsAnError) {
    kxtest::TempDir t("kxtls-init");
    // Only the path is formed and nothing is created there. The child turns the expected
    // PR_FAILURE into exit status 0 and prints the message for the pattern to match.
    std::string missing = t / "missing";
    EXPECT_EXIT(
        {
            std::string err;
            bool failed = kxtls_init(nullptr, missing.c_str(), err) == PR_FAILURE;
            std::fprintf(stderr, "%s\n", err.c_str());
            exitChild(t, failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "cannot open the NSS database sql:");
}

}  // namespace

// The cluster helpers' reader of a remote administration server's transfer
// reply, over a real loopback connection: the reply header, the opening
// boundary, then the sections ("--File: <name>" and lines up to a boundary)
// as the cluster page reads them, against a model of the documented format.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cladmin.h"
#include "fuzz_check.h"

namespace {

const char kIdentifier[] = "Tarnwell-Corva-Application-Server";
const char kBoundary[] = "--Config_File_Boundary--";

// The socket is made on the first call and kept in statics, so later inputs reuse the same
// listening socket and port. Port 0 in the zeroed address lets the kernel choose a free one, and
// getsockname reads the choice back into a.
int listener(int* port) {
    static int fd = -1, bound = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        KX_FUZZ_CHECK(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
                      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        bound = ntohs(a.sin_port);
    }
    *port = bound;
    return fd;
}

// The reply's lines as the reader hands them out: CRs before the line feed
// removed; a line holding a NUL ends the reply.
std::vector<std::string> lines(const std::string& reply) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < reply.size();) {
        size_t lf = reply.find('\n', pos);
        size_t end = lf == std::string::npos ? reply.size() : lf;
        // The last line may lack a line feed. Its trailing CRs go too, but no '\n' is added, so
        // "a\r\r\n" gives "a\n" while a final "a\r" gives "a".
        size_t textEnd = end;
        while (textEnd > pos && reply[textEnd - 1] == '\r') --textEnd;
        std::string l = reply.substr(pos, textEnd - pos);
        if (l.find('\0') != std::string::npos) break;
        if (lf != std::string::npos) l += '\n';
        out.push_back(l);
        pos = lf == std::string::npos ? reply.size() : lf + 1;
    }
    return out;
}

bool starts(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

std::string bare(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// What one pass over a reply yields. The -1 defaults stand for stages not reached or failed, so
// the reader's result and the model's compare equal when both stop at the same stage.
struct Result {
    int header = -1, boundary = -1;
    std::vector<std::string> names;  // sections taken, "" for an over-long name
    std::vector<std::vector<std::string>> bodies;
    bool operator==(const Result& o) const {
        return header == o.header && boundary == o.boundary && names == o.names && bodies == o.bodies;
    }
};

Result model(const std::vector<std::string>& ls) {
    Result r;
    size_t i = 0;
    auto next = [&](std::string& l) {
        if (i >= ls.size()) return false;
        l = ls[i++];
        return true;
    };
    std::string l;
    if (!next(l) || !starts(l, "HTTP/")) return r;
    size_t sp = l.find(' ');
    // The code must be exactly 200: in "HTTP/1.0 200 OK" sp is 8, "200" sits at 9 and a blank at
    // 12. "HTTP/1.0 2000" fails. A bad status doesn't return here, since the headers are still
    // read and the outcome is -1 either way.
    bool ok = sp != std::string::npos && l.compare(sp + 1, 3, "200") == 0 &&
              (sp + 4 >= l.size() || l[sp + 4] == ' ' || l[sp + 4] == '\n');
    bool identified = false;
    int count = 0;
    for (;; ++count) {
        // count is the number of lines read since the status line, so the blank line may be the
        // 200th at the latest. With 200 lines and no blank one, or a reply that ends early, header
        // stays -1.
        if (count == 200 || !next(l)) return r;
        if (l == "\n") break;
        std::string h = bare(l);
        size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        if (strcasecmp(name.c_str(), "Server") != 0 && strcasecmp(name.c_str(), "Product") != 0) continue;
        size_t v = colon + 1;
        while (v < h.size() && (h[v] == ' ' || h[v] == '\t')) ++v;
        // A prefix match: text after the identifier is accepted. One matching header is enough,
        // and a later one that differs doesn't undo it.
        identified = identified || h.compare(v, std::strlen(kIdentifier), kIdentifier) == 0;
    }
    r.header = ok && identified ? 0 : -1;
    if (r.header != 0) return r;
    r.boundary = next(l) && starts(l, kBoundary) ? 0 : -1;
    if (r.boundary != 0) return r;
    while (next(l) && starts(l, "--File: ")) {
        std::string name = bare(l.substr(8));
        std::vector<std::string> body;
        while (next(l) && !starts(l, kBoundary)) body.push_back(l);
        // A name of 15 characters still fits the reader's 16-byte array with its NUL; one of 16 is
        // recorded as "" with no lines. Its body has been consumed all the same, so the next
        // section starts at the right line.
        r.names.push_back(name.size() >= 16 ? "" : name);
        r.bodies.push_back(name.size() >= 16 ? std::vector<std::string>() : body);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reply(reinterpret_cast<const char*>(data), size);
    int port = 0;
    int lfd = listener(&port);
    int code = 0;
    const char request[] = "GET /admin-serv/tasks/configuration/ClusterExport HTTP/1.0\r\n\r\n";
    CLRequest* req = make_http_request("http", "127.0.0.1", port, request, &code);
    KX_FUZZ_CHECK(req != nullptr);
    // One thread plays both ends. The kernel completes the connection from the listen queue, so
    // the request can be made before accept4 is called.
    int peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    KX_FUZZ_CHECK(peer >= 0);
    // The request is read whole first: closing with unread bytes would reset the connection.
    std::string got1;
    while (got1.size() < sizeof request - 1) {
        char b[256];
        ssize_t n = read(peer, b, sizeof b);
        KX_FUZZ_CHECK(n > 0);
        got1.append(b, static_cast<size_t>(n));
    }
    KX_FUZZ_CHECK(got1 == request);
    // The whole reply is written before the reader starts, so it has to fit the socket buffers, or
    // write would block with nobody reading.
    for (size_t off = 0; off < reply.size();) {
        ssize_t n = write(peer, reply.data() + off, reply.size() - off);
        KX_FUZZ_CHECK(n > 0);
        off += static_cast<size_t>(n);
    }
    // Closing gives the reader its end of input; without it, a reply cut short would leave it
    // waiting for more.
    close(peer);

    Result got;
    CLBuffer* buf = new_buffer(64);
    got.header = parse_http_header(req, buf, kIdentifier);
    if (got.header == 0) got.boundary = parse_xfile_boundary(req, buf);
    if (got.header == 0 && got.boundary == 0) {
        for (;;) {
            char name[16] = "*";
            int r = parse_xfilename(req, buf, name);
            // -1 ends the sections, 0 is a section whose lines follow, and -2 is an over-long
            // name, stored as "" with an empty body like the model's.
            if (r == -1) break;
            std::vector<std::string> body;
            if (r == 0) {
                KX_FUZZ_CHECK(std::strlen(name) < 16);
                // A body ends at a boundary line or when no line is left, as in the model. Each
                // line is copied into body before the next is fetched.
                while (const char* line = get_line_from_fd(req, buf)) {
                    if (std::strncmp(line, kBoundary, std::strlen(kBoundary)) == 0) break;
                    body.push_back(line);
                }
            } else {
                KX_FUZZ_CHECK(r == -2);
                name[0] = '\0';
            }
            got.names.push_back(name);
            got.bodies.push_back(body);
        }
    }
    end_http_request(req);
    // The data pointer is held in buf, so it is freed first.
    std::free(buf->data);
    std::free(buf);
    Result want = model(lines(reply));
    // Both results are printed before the check fails. Sections show just their line counts, so
    // two outputs that look alike can still differ in the text of a line.
    if (!(got == want)) {
        auto show = [](const char* what, const Result& r) {
            std::fprintf(stderr, "%s: header %d boundary %d sections", what, r.header, r.boundary);
            for (size_t i = 0; i < r.names.size(); ++i)
                std::fprintf(stderr, " [%s: %zu lines]", r.names[i].c_str(), r.bodies[i].size());
            std::fprintf(stderr, "\n");
        };
        show("read", got);
        show("model", want);
    }
    KX_FUZZ_CHECK(got == want);
    return 0;
}

// HTTP message parser and header access: real and hand-made headers parsed
// whole and one byte per call, limits, errors, value lists, key registry,
// the request parser, lookup helpers and the value tokenizer.
#include <gtest/gtest.h>

#include <prio.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HttpParser.h"
#include "HttpTokenizer.h"
#include "kxtest.h"

namespace {

std::string fixture(const std::string& name) {
    return kxtest::readFile(kxtest::sourceDir() + "/proxy/tests/data/" + name);
}

// A null pointer, a zero length and a negative length such as the -1 of an exhausted tokenizer
// come out alike as "", so a check through this helper cannot tell an absent string from an empty
// one.
std::string str(HttpString s) { return s.ptr && s.len > 0 ? std::string(s.ptr, static_cast<size_t>(s.len)) : ""; }

// The copy that dupHeaderValue returns belongs to the caller, so it is moved into a std::string
// before freeString releases it. Several values come back joined by a comma without a blank: a, b
// and c give "a,b,c".
std::string joined(const HttpStringNode& v) {
    char* text = HttpParser::dupHeaderValue(v);
    std::string out(text);
    HttpParser::freeString(text);
    return out;
}

// A parse buffer fed through a real socket pair: the test writes one end,
// the parser reads the other without waiting.
class Feed {
public:
    // The vector is one byte longer than the size told to the parser, so the index maxsize still
    // lies inside the allocation.
    explicit Feed(int maxsize) : data_(static_cast<size_t>(maxsize) + 1, 0) {
        // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a constructor.
        EXPECT_EQ(PR_NewTCPSocketPair(fds_), PR_SUCCESS);
        // With NET_NOWAIT a parse of half a header comes back with 408. A waiting read would hang,
        // since the thread that parses is also the one that sends the rest.
        nb_ = netbuf{fds_[0], 0, 0, maxsize, NET_NOWAIT, data_.data()};
    }
    ~Feed() {
        // close() leaves a null here, which keeps the writing end from being closed twice.
        if (fds_[1]) PR_Close(fds_[1]);
        PR_Close(fds_[0]);
    }
    // A copy would share both sockets, closing them twice, and its netbuf would still point into
    // the buffer of the Feed it was copied from.
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Places bytes in the buffer directly, as if read before the call.
    void preload(const std::string& bytes) {
        // Bytes beyond maxsize are dropped without notice, so an oversized header reaches the
        // parser as a completely full buffer. A second call replaces the content and does not
        // append to it; pos stays as it was.
        size_t n = std::min(bytes.size(), static_cast<size_t>(nb_.maxsize));
        std::memcpy(data_.data(), bytes.data(), n);
        nb_.cursize = static_cast<int>(n);
    }
    // Sends bytes to the parser's socket and waits until they can be read.
    void send(const std::string& bytes) {
        ASSERT_EQ(PR_Write(fds_[1], bytes.data(), static_cast<PRInt32>(bytes.size())),
                  static_cast<PRInt32>(bytes.size()));
        // A finished write on one end does not mean that the other end is readable yet. As the
        // parser does not wait, it could miss the byte without this poll, and the result would
        // depend on timing.
        PRPollDesc pd{fds_[0], PR_POLL_READ, 0};
        ASSERT_EQ(PR_Poll(&pd, 1, PR_SecondsToInterval(5)), 1);
    }
    // Ends the stream.
    void close() {
        // Call this once at most, and send nothing afterwards: the descriptor is null from here
        // on.
        PR_Close(fds_[1]);
        fds_[1] = nullptr;
    }
    netbuf* nb() { return &nb_; }
    // Parses again from the start of the kept bytes after an incomplete
    // header, as the connection does with its response ring.
    int parse(HttpParser& p) {
        // Calling the parser directly with nb() keeps pos instead, which a test needs when its
        // message does not begin at the start of the buffer.
        nb_.pos = 0;
        return p.parse(&nb_);
    }

private:
    PRFileDesc* fds_[2] = {nullptr, nullptr};
    // nb_ holds a raw pointer into this vector, so it must not be resized once the constructor has
    // run.
    std::vector<unsigned char> data_;
    netbuf nb_;
};

// What a parse produced, for comparing two runs.
struct Snapshot {
    // These defaults stay in place for what a failed parse does not deliver, so two failed runs
    // compare equal when their result and position agree.
    int result = -1;
    int pos = -1;
    std::string protocol, status, reason;
    int major = -1, minor = -1;
    std::vector<std::pair<std::string, std::string>> fields;  // distinct names, joined values

    // The position counts even for failures, so both runs must stop at the same byte. Fields are
    // compared in order, so the same fields in another sequence are a mismatch.
    bool operator==(const Snapshot& o) const {
        return result == o.result && pos == o.pos && protocol == o.protocol && status == o.status &&
               reason == o.reason && major == o.major && minor == o.minor && fields == o.fields;
    }
};

// gtest finds this operator through the namespace of Snapshot and prints both sides when a
// comparison fails; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    os << "{result " << s.result << ", pos " << s.pos << ", " << s.protocol << " " << s.status << " '" << s.reason
       << "', " << s.major << "." << s.minor << ", fields";
    for (const auto& f : s.fields) os << " [" << f.first << ": " << f.second << "]";
    return os << "}";
}

// Everything is copied into strings of its own, so a Snapshot stays valid after the feed, and with
// it the buffer behind the parser's views, is gone.
Snapshot snapshot(const HttpResponseParser& p, int result, int pos) {
    Snapshot s;
    s.result = result;
    s.pos = pos;
    // After a failure only the code and the position are kept; the accessors are not asked about a
    // message that was not completed.
    if (result != 0) return s;
    s.protocol = str(p.getProtocol());
    s.status = str(p.status());
    s.reason = str(p.reason());
    s.major = p.majorVersion();
    s.minor = p.minorVersion();
    // The name is read as a C string, which works because a completed parse ends names in place
    // with a NUL. Repeated fields appear once, with their values joined.
    for (int i = 0; i < p.distinctCount(); ++i)
        s.fields.emplace_back(p.distinctField(i)->name.ptr, joined(p.distinctField(i)->value));
    return s;
}

// Parses bytes already in the feed's buffer; the parser's views point into
// that buffer, so the feed must outlive their use.
Snapshot parseIn(Feed& feed, HttpResponseParser& p, const std::string& bytes) {
    feed.preload(bytes);
    int r = p.parse(feed.nb());
    return snapshot(p, r, feed.nb()->pos);
}

// The feed dies on return, so the caller may then use the Snapshot and the parser's counts but
// none of its strings or fields. Nothing is sent on the socket, so an incomplete header gives 408.
Snapshot parseWhole(HttpResponseParser& p, const std::string& bytes, int maxsize = 16384) {
    Feed feed(maxsize);
    return parseIn(feed, p, bytes);
}

Snapshot parseBytewise(HttpResponseParser& p, const std::string& bytes, int maxsize = 16384) {
    Feed feed(maxsize);
    // 408 means that more input is needed, so starting with it lets the loop begin. The first
    // other result ends the loop, so body bytes after the header are never sent.
    int r = 408;
    for (size_t i = 0; i < bytes.size() && r == 408; ++i) {
        feed.send(bytes.substr(i, 1));
        r = feed.parse(p);
    }
    // All bytes are used up and the header is still incomplete. Ending the stream checks that the
    // parser keeps reporting 408 when no more can come, which matches what the whole parse reports
    // on an open but silent socket.
    if (r == 408) {
        feed.close();
        r = feed.parse(p);
    }
    return snapshot(p, r, feed.nb()->pos);
}

size_t headerEnd(const std::string& bytes) {
    size_t start = bytes.find_first_not_of("\r\n");  // empty lines before the status line
    size_t crlf = bytes.find("\r\n\r\n", start);
    size_t lf = bytes.find("\n\n", start);
    // The earlier of the two endings wins. In the LF case with Location: /x there is no CR LF
    // pair, "\n\n" is found at 31, and 33 is returned, where "body" starts. With no ending at all
    // the result is the full length.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 <= lf)) return crlf + 4;
    return lf != std::string::npos ? lf + 2 : bytes.size();
}

std::string fieldsHeader(int count, const char* extra = "") {
    std::string h = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) h += "X-Field-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
    // The extra text goes between the last field and the empty line, so text that begins with a
    // blank becomes a continuation of that last field.
    return h + extra + "\r\n";
}

// Rows that expect an error leave status and reason null, and the test must not compare them.
// Field names are given in lower case, as the parser stores them, and repeated values as one text
// joined by commas.
struct ResponseCase {
    const char* what;
    std::string bytes;
    int result;
    const char* status;
    const char* reason;
    int major, minor;
    std::vector<std::pair<std::string, std::string>> someFields;  // expected among the distinct fields
};

TEST(HttpResponseParser, RealAndHandMadeHeadersParseTheSameWholeAndBytewise) {
    // The rows also fix how blanks are treated: those before a value or reason are dropped, those
    // after it are kept, so "A:\t  b  " gives "b  ". A folded value keeps its line breaks and
    // indentation.
    const std::vector<ResponseCase> cases = {
        {"nginx static", fixture("nginx-static.http"), 0, "200", "OK", 1, 1,
         {{"server", "nginx/1.22.1"}, {"content-length", "6"}, {"connection", "keep-alive"}}},
        {"nginx cookies and repeated fields", fixture("nginx-cookies.http"), 0, "200", "OK", 1, 1,
         {{"set-cookie",
           "JSESSIONID=0123456789ABCDEF0123456789ABCDEF; Path=/app; HttpOnly,theme=dark; Path=/; "
           "Max-Age=31536000; SameSite=Lax"},
          {"cache-control", "no-cache,no-store, must-revalidate"}}},
        {"nginx 404", fixture("nginx-404.http"), 0, "404", "Not Found", 1, 1, {{"content-type", "text/html"}}},
        {"apache static", fixture("apache-static.http"), 0, "200", "OK", 1, 1,
         {{"etag", "\"3-662f41ec9a072\""}, {"accept-ranges", "bytes"}}},
        {"apache 404", fixture("apache-404.http"), 0, "404", "Not Found", 1, 1,
         {{"content-type", "text/html; charset=iso-8859-1"}}},
        {"apache 500", fixture("apache-500.http"), 0, "500", "Internal Server Error", 1, 1,
         {{"connection", "close"}}},
        {"CGI through apache, quoted value", fixture("apache-cgi.http"), 0, "200", "OK", 1, 1,
         {{"x-quoted", "\"a, b\" ; q=\"x\\\"y\""}, {"transfer-encoding", "chunked"},
          {"set-cookie", "JSESSIONID=abc; Path=/,other=1"}}},
        {"NPH CGI: folded lines, names in mixed case", fixture("apache-nph.http"), 0, "200", "Script output", 1, 0,
         {{"x-folded", "first part\r\n  continued here\r\n\tand here"}, {"connection", "Keep-Alive, TE,close"}}},
        {"2 KiB with cookies", fixture("bench-cookies.http"), 0, "200", "OK", 1, 1, {{"content-length", "18324"}}},
        {"at the field limit", fixture("bench-large.http"), 0, "200", "OK", 1, 1, {{"connection", "keep-alive"}}},
        {"LF line ends only", "HTTP/1.0 302 Found\nLocation: /x\n\nbody", 0, "302", "Found", 1, 0,
         {{"location", "/x"}}},
        {"leading empty lines", "\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 0, "204", "No Content", 1, 1, {}},
        {"no reason", "HTTP/1.1 200\r\nA: b\r\n\r\n", 0, "200", "", 1, 1, {{"a", "b"}}},
        {"blanks around", "HTTP/1.1   200   Fine  today \r\nA:\t  b  \r\n\r\n", 0, "200", "Fine  today ", 1, 1,
         {{"a", "b  "}}},
        {"empty value", "HTTP/1.1 200 OK\r\nX-Empty:\r\nY: 1\r\n\r\n", 0, "200", "OK", 1, 1,
         {{"x-empty", ""}, {"y", "1"}}},
        // A CR that is not followed by LF, or a line break inside quotes,
        // would end a line for some readers and not for others.
        {"quoted CR LF", "HTTP/1.1 200 OK\r\nX: \"a\r\nb\"\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"quoted LF", "HTTP/1.1 200 OK\r\nX: \"a\nSet-Cookie: b\"\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"escaped CR", "HTTP/1.1 200 OK\r\nX: \"a\\\rb\"\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"bare CR line ends", "HTTP/1.1 200 OK\rA: 1\rB: 2\r\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"bare CR in a value", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\n\r\n", 400, nullptr, nullptr, 0,
         0, {}},
        {"bare CR in the reason", "HTTP/1.1 200 OK\rSet-Cookie: injected=1\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"bare CR after the status", "HTTP/1.1 200\rX: 1\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"bare CR ends the header", "HTTP/1.1 200 OK\r\nA: 1\r\n\rbody", 400, nullptr, nullptr, 0, 0, {}},
        {"line without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"empty name", "HTTP/1.1 200 OK\r\n:x\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"continuation first", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"status line ends early", "HTTP/1.1\r\n\r\n", 400, nullptr, nullptr, 0, 0, {}},
        {"NUL inside", std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 26), 400, nullptr, nullptr, 0, 0, {}},
        {"stream ends before the empty line", "HTTP/1.1 200 OK\r\nA: b\r\n", 408, nullptr, nullptr, 0, 0, {}},
        {"stream ends in the status line", "HTTP/1.1 20", 408, nullptr, nullptr, 0, 0, {}},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // New parsers for each row, so that nothing left from one message can influence the next.
        HttpResponseParser whole, bytewise;
        Snapshot a = parseWhole(whole, c.bytes);
        Snapshot b = parseBytewise(bytewise, c.bytes);
        // This comes before the check for errors on purpose: failing headers too must end with the
        // same code at the same position both ways.
        EXPECT_EQ(a, b);
        EXPECT_EQ(a.result, c.result);
        // Needed before the comparisons below, since comparing a std::string with the null status
        // of an error row is undefined behaviour.
        if (c.result != 0) continue;
        EXPECT_EQ(a.pos, static_cast<int>(headerEnd(c.bytes)));
        EXPECT_EQ(a.protocol, c.major == 1 && c.minor == 0 ? "HTTP/1.0" : "HTTP/1.1");
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.major, c.major);
        EXPECT_EQ(a.minor, c.minor);
        for (const auto& f : c.someFields) {
            // The flag makes a missing field fail the test; without it the inner loop would find
            // no match and pass silently.
            bool found = false;
            for (const auto& g : a.fields)
                if (g.first == f.first) {
                    found = true;
                    EXPECT_EQ(g.second, f.second) << f.first;
                }
            EXPECT_TRUE(found) << f.first;
        }
    }
}

TEST(HttpResponseParser, FieldTableLimit) {
    struct Row {
        const char* what;
        std::string bytes;
        int result;
    };
    // A field takes at most 24 bytes here ("X-Field-199: value 199" and its line end), so even 200
    // of them stay under 5,000 bytes. The 413 therefore comes from the field table and not from
    // the 16384-byte buffer. A continuation takes no new entry.
    const Row rows[] = {
        {"128 fields", fieldsHeader(128), 0},
        {"128 fields and a continuation of the last", fieldsHeader(128, "  more\r\n"), 0},
        {"129 fields", fieldsHeader(129), 413},
        {"200 fields", fieldsHeader(200), 413},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HttpResponseParser whole, bytewise;
        Snapshot a = parseWhole(whole, r.bytes);
        Snapshot b = parseBytewise(bytewise, r.bytes);
        EXPECT_EQ(a.result, r.result);
        EXPECT_EQ(a, b);
        if (r.result == 0) {
            // Only counts are read here, because the buffers behind both parsers are already
            // freed. The names all differ, so stored and distinct fields are equally many.
            EXPECT_EQ(whole.fieldCount(), 128);
            EXPECT_EQ(whole.distinctCount(), 128);
            EXPECT_EQ(bytewise.fieldCount(), 128);
        }
    }
    // 128 stored and the header still arriving is incomplete, not too large.
    HttpResponseParser p;
    std::string h = fieldsHeader(128);
    // Cutting two bytes removes just the empty line, leaving 128 complete fields. The limit must
    // strike when a 129th field appears, not as soon as the table is full.
    EXPECT_EQ(parseWhole(p, h.substr(0, h.size() - 2)).result, 408);
}

TEST(HttpResponseParser, HeaderMustFitTheBufferLessOneByte) {
    const std::string h = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Pad: 0123456789\r\n\r\n";
    const int n = static_cast<int>(h.size());
    // The header has 57 bytes, so the sizes tried are 28, 57, 58 and 59. The first two give 413
    // and the others succeed: an exact fit is still too small, as one byte is set aside.
    for (int maxsize : {n / 2, n, n + 1, n + 2}) {
        SCOPED_TRACE(maxsize);
        const int expected = maxsize > n ? 0 : 413;
        HttpResponseParser whole, bytewise;
        Snapshot a = parseWhole(whole, h, maxsize);
        Snapshot b = parseBytewise(bytewise, h, maxsize);
        EXPECT_EQ(a.result, expected);
        EXPECT_EQ(b.result, expected);
    }
    // A full buffer keeps its bytes (names are lower-cased in place): the
    // last one, set aside for the NUL, is restored.
    Feed feed(n);
    feed.preload(h);
    HttpResponseParser p;
    EXPECT_EQ(p.parse(feed.nb()), 413);
    EXPECT_EQ(feed.nb()->cursize, n);
    // The colons, blanks and line ends must still be there: the NULs that end names and values in
    // place may be written only once the header is complete.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(feed.nb()->inbuf), static_cast<size_t>(n)),
              "HTTP/1.1 200 OK\r\ncontent-length: 0\r\nx-pad: 0123456789\r\n\r\n");
}

TEST(HttpResponseParser, UnparsedBytesMoveToTheStartAndTheBodyStays) {
    const std::string h = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    Feed feed(256);
    feed.preload("skipped!" + h);
    // The eight bytes of "skipped!" count as consumed. The 42 bytes after them move to offset 0,
    // so the parse ends with pos 38, where the body starts, and cursize 42. Feed::parse cannot be
    // used here because it would reset pos.
    feed.nb()->pos = 8;
    HttpResponseParser p;
    ASSERT_EQ(p.parse(feed.nb()), 0);
    EXPECT_EQ(feed.nb()->pos, static_cast<int>(h.size()) - 4);
    EXPECT_EQ(feed.nb()->cursize, static_cast<int>(h.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(feed.nb()->inbuf) + feed.nb()->pos, 4), "body");
    // Completion ended the start line, names and values in place.
    EXPECT_STREQ(p.line().ptr, "HTTP/1.1 200 OK");
    EXPECT_STREQ(p.getHeader(makeHttpString("content-length"))->value.ptr, "4");
}

TEST(HttpResponseParser, ReadsWhatArrivesInPiecesWithinOneCall) {
    // Bytes already in the buffer and more on the socket: one call reads on.
    Feed feed(1024);
    feed.preload("HTTP/1.1 200 OK\r\nA: ");
    // The buffer stops in the middle of field A, right before its value. The parser has to read
    // the socket itself before it reports 408, and then join both pieces into one field.
    feed.send("1\r\nB: 2\r\n\r\n");
    HttpResponseParser p;
    EXPECT_EQ(p.parse(feed.nb()), 0);
    EXPECT_EQ(p.distinctCount(), 2);
}

TEST(HttpResponseParser, ReusedParserForgetsTheLastMessage) {
    HttpResponseParser p;
    // Two feeds, so that the second message does not overwrite the bytes that the first one's
    // views point to.
    Feed first(1024), second(1024);
    ASSERT_EQ(parseIn(first, p, "HTTP/1.1 200 OK\r\nX-Only-First: 1\r\nSet-Cookie: a\r\n\r\n").result, 0);
    ASSERT_EQ(parseIn(second, p, "HTTP/1.1 404 Nope\r\nSet-Cookie: b\r\n\r\n").result, 0);
    EXPECT_EQ(p.getHeader(makeHttpString("x-only-first")), nullptr);
    HttpHeader* cookie = p.getHeader(makeHttpString("set-cookie"));
    ASSERT_NE(cookie, nullptr);
    // The result is "b" and not "a,b": the list of values for a repeated name must start anew with
    // each message.
    EXPECT_EQ(joined(cookie->value), "b");
    EXPECT_EQ(str(p.status()), "404");
}

TEST(HttpResponseParser, TextParseWithoutReading) {
    HttpResponseParser p;
    std::string ok = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n";
    // The parser gets a writable string that ends in a NUL, not a literal, because it changes
    // names and ends values in place.
    EXPECT_EQ(p.parse(&ok[0]), 0);
    std::string incomplete = "HTTP/1.1 200 OK\r\nA: 1\r\n";
    // The same cut-off header gives 408 when read from a netbuf. Here no more text can follow, so
    // it is an error of the message, 400.
    EXPECT_EQ(p.parse(&incomplete[0]), 400);
    std::string many = fieldsHeader(129);
    EXPECT_EQ(p.parse(&many[0]), 413);
    std::string exactly = fieldsHeader(128);
    EXPECT_EQ(p.parse(&exactly[0]), 0);
}

TEST(HttpParser, KeyRegistryAndShortcuts) {
    HttpResponseParser p;
    // An arbitrary address that serves as a recognisable value; the test compares it and never
    // looks behind it.
    HttpHeaderKey* lengthKey = reinterpret_cast<HttpHeaderKey*>(0x1234);
    p.setHeaderKey(makeHttpString("content-length"), lengthKey);
    HttpHeader* typeField = nullptr;
    // The parse stores the matching field through this address, so the variable must remain in
    // scope for as long as the parser is used on messages.
    p.setHeaderShortcut(makeHttpString("content-type"), &typeField);
    HttpHeaderKeyNode* node = p.getHeaderKeyNode(makeHttpString("content-length"));
    EXPECT_EQ(node, p.getHeaderKeyNode(makeHttpString("content-length")));  // found, not created again
    EXPECT_STREQ(node->name, "content-length");
    EXPECT_EQ(node->key, lengthKey);

    Feed feed(1024);
    ASSERT_EQ(parseIn(feed, p, "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nX: 1\r\nContent-Length: 7\r\n\r\n").result, 0);
    ASSERT_EQ(p.distinctCount(), 3);
    // Distinct fields are numbered by first appearance: content-type is 0, x is 1 and
    // content-length is 2. The first has a shortcut but no key, the second is not registered, so
    // both give null.
    EXPECT_EQ(p.distinctKey(0), nullptr);
    EXPECT_EQ(p.distinctKey(1), nullptr);
    EXPECT_EQ(p.distinctKey(2), lengthKey);
    ASSERT_NE(typeField, nullptr);
    EXPECT_STREQ(typeField->value.ptr, "a/b");
    EXPECT_EQ(node->shortcut, p.distinctField(2));  // the node's own storage by default
}

TEST(HttpRequestParser, RequestLines) {
    struct Row {
        const char* what;
        std::string bytes;
        int result;
        const char* method;
        const char* uri;
        const char* query;
        const char* protocol;
        int major, minor;
    };
    // A request line without a protocol is HTTP/0.9 and complete at its line end, so no empty line
    // is awaited and the following text is left alone. Its protocol is empty while its version
    // reads 0.9.
    const Row rows[] = {
        {"HTTP/1.1 with query", "GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: h:80\r\nConnection: close\r\n\r\n", 0, "GET",
         "/a/b", "x=1&y=2", "HTTP/1.1", 1, 1},
        {"HTTP/1.0", "POST /form HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 0, "POST", "/form", "", "HTTP/1.0", 1, 0},
        {"HTTP/0.9 ends with its line", "GET /old\r\nnot a header", 0, "GET", "/old", "", "", 0, 9},
        {"HTTP/0.9 with query and LF", "GET /old?q\n", 0, "GET", "/old", "q", "", 0, 9},
        {"method alone", "GET\r\n\r\n", 400, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"junk after the protocol", "GET / HTTP/1.1 x\r\n\r\n", 400, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"incomplete", "GET / HTTP/1.1\r\nHost: x\r\n", 408, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (bool bytewise : {false, true}) {
            HttpRequestParser p;
            Feed feed(4096);
            int result = 408;
            if (bytewise) {
                // The same loop as in parseBytewise, for the request parser. The stream stays open
                // at the end, so the incomplete row gets its 408 from a silent socket and not from
                // a closed one.
                for (size_t i = 0; i < r.bytes.size() && result == 408; ++i) {
                    feed.send(r.bytes.substr(i, 1));
                    result = feed.parse(p);
                }
            } else {
                feed.preload(r.bytes);
                result = p.parse(feed.nb());
            }
            EXPECT_EQ(result, r.result) << "bytewise " << bytewise;
            // The expected texts of error rows are null and must not reach the comparisons below.
            if (r.result != 0) continue;
            EXPECT_EQ(str(p.method()), r.method);
            EXPECT_EQ(str(p.uri()), r.uri);
            EXPECT_EQ(str(p.query()), r.query);
            EXPECT_EQ(str(p.getProtocol()), r.protocol);
            EXPECT_EQ(p.majorVersion(), r.major);
            EXPECT_EQ(p.minorVersion(), r.minor);
        }
    }

    HttpRequestParser p;
    Feed feed(4096);
    feed.preload("GET / HTTP/1.1\r\nHOST: example:8080\r\nConnection: keep-alive\r\nconnection: TE\r\n\r\n");
    ASSERT_EQ(p.parse(feed.nb()), 0);
    ASSERT_NE(p.host(), nullptr);
    EXPECT_STREQ(p.host()->value.ptr, "example:8080");
    ASSERT_NE(p.connection(), nullptr);
    EXPECT_EQ(joined(p.connection()->value), "keep-alive,TE");
    // A message without those fields clears the shortcuts.
    Feed again(4096);
    again.preload("GET / HTTP/1.1\r\nX: 1\r\n\r\n");
    ASSERT_EQ(p.parse(again.nb()), 0);
    // Shortcuts left over from the last message would still point at the fields of that message,
    // so the parser has to clear them when it starts a new one.
    EXPECT_EQ(p.host(), nullptr);
    EXPECT_EQ(p.connection(), nullptr);
}

TEST(HeaderAccess, LookupAndCopies) {
    HttpResponseParser p;
    Feed feed(1024);
    // x-one stands between the repeated names, so the values must be collected by name and not
    // merely from neighbouring lines. The spellings differ to show that case does not separate
    // them.
    ASSERT_EQ(parseIn(feed, p, "HTTP/1.1 200 OK\r\nCache-Control: a\r\nx-one: only\r\ncache-control: b\r\n"
                               "CACHE-CONTROL: c\r\n\r\n").result,
              0);
    HttpHeader* cc = p.getHeader(makeHttpString("cache-control"));
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc, p.distinctField(0));  // the first occurrence
    EXPECT_EQ(joined(cc->value), "a,b,c");
    EXPECT_EQ(p.getHeader(makeHttpString("Cache-Control")), nullptr);  // names are stored in lower case
    EXPECT_EQ(p.getHeader(makeHttpString("missing")), nullptr);

    HttpHeader* one = p.getHeader(makeHttpString("x-one"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(joined(one->value), "only");
    // The name is written from its lower-case form with just the first letter raised, hence
    // "Cache-control" and not the spelling that was received.
    char* line = HttpParser::dupHeader(*cc);
    EXPECT_STREQ(line, "Cache-control: a,b,c");
    HttpParser::freeString(line);
    char* copy = HttpParser::dupString(one->name);
    EXPECT_STREQ(copy, "x-one");
    HttpParser::freeString(copy);
    // A list with a null string still yields an allocated empty text, so joined() needs no null
    // check.
    EXPECT_EQ(joined(HttpStringNode{nullptr, 0, nullptr}), "");

    // The protocol name alone matches whatever the version, and a text with a version must match
    // entirely. A shorter or longer name such as HTT or HTTPS does not match, nor does anything
    // before a message has been parsed.
    EXPECT_EQ(p.isProtocol("HTTP"), 1);
    EXPECT_EQ(p.isProtocol("HTTP/1.1"), 1);
    EXPECT_EQ(p.isProtocol("HTT"), 0);
    EXPECT_EQ(p.isProtocol("HTTPS"), 0);
    EXPECT_EQ(p.isProtocol("HTTP/1.0"), 0);
    HttpResponseParser empty;
    EXPECT_EQ(empty.isProtocol("HTTP"), 0);
}

// The tokenizer is taken by value, so the caller's own position does not move. The loop relies on
// t++ handing out the current token before it advances, which is why the last token is not lost.
std::vector<std::string> tokens(HttpTokenizer t) {
    std::vector<std::string> out;
    while (const HttpString* tok = t++) out.push_back(str(*tok));
    return out;
}

TEST(HttpTokenizer, TokensAcrossTheValueList) {
    HttpResponseParser p;
    Feed feed(1024);
    ASSERT_EQ(parseIn(feed, p, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX: y\r\nConnection: TE\r\n\r\n").result,
              0);
    HttpHeader* connection = p.getHeader(makeHttpString("connection"));
    ASSERT_NE(connection, nullptr);
    // The first token is ready right after construction. Advancing moves from one value of the
    // list to the next, although another field stood between the two Connection lines.
    HttpTokenizer t(connection->value);
    EXPECT_EQ(str(t.token()), "keep-alive");
    EXPECT_EQ(t.matches(makeHttpString("keep-alive")), 1);
    EXPECT_EQ(t.matches(makeHttpString("te")), 0);
    const HttpString* next = ++t;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(str(*next), "TE");
    EXPECT_EQ(t.matches(makeHttpString("te")), 1);  // the token side ignores case
    EXPECT_EQ(t.matches(makeHttpString("TE")), 0);  // the text is given in lower case
    EXPECT_EQ(++t, nullptr);
    // The length -1 marks the end, as opposed to 0 for an empty string. Advancing once more must
    // be harmless and give null again.
    EXPECT_EQ(t.token().len, -1);
    EXPECT_EQ(++t, nullptr);
}

TEST(HttpTokenizer, TokenTable) {
    struct Row {
        const char* value;
        std::vector<std::string> tokens;
    };
    // Blanks, tabs, commas, semicolons and equals signs separate tokens outside quotes, and an
    // opening quote also ends the token before it. Quotes are removed, but a backslash inside them
    // stays in the token.
    const Row rows[] = {
        {"close", {"close"}},
        {"  keep-alive ,  Upgrade,TE ", {"keep-alive", "Upgrade", "TE"}},
        {", ,\t,", {}},
        {"", {}},
        {"\"quoted, token\" plain", {"quoted, token", "plain"}},
        {"\"with \\\" escaped\" after", {"with \\\" escaped", "after"}},
        {"\"\" , x", {"x"}},  // an empty quoted token is passed over
        {"\"unclosed, to the end", {"unclosed, to the end"}},
        {"a=1;b=2", {"a", "1", "b", "2"}},
        {"abc\"def\"", {"abc", "def"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        // The tokenizer works on a writable pointer and does not own the text, so the copy has to
        // live until tokens() has returned.
        std::string copy = r.value;
        EXPECT_EQ(tokens(HttpTokenizer(HttpString{&copy[0], static_cast<int>(copy.size())})), r.tokens);
    }
    // Lists: empty values and values without tokens are passed over.
    std::string a = " , ", b = "x", c = "", d = "y, z";
    // The nodes are declared from the last to the first so that each can point to one that already
    // exists. The list reads " , ", "x", "" and "y, z"; the first and third give no token.
    HttpStringNode nd{&d[0], 4, nullptr}, nc{&c[0], 0, &nd}, nb{&b[0], 1, &nc}, na{&a[0], 3, &nb};
    EXPECT_EQ(tokens(HttpTokenizer(na)), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(HttpTokenizer, PostfixReturnsThePreviousToken) {
    std::string v = "one two";
    HttpTokenizer t(HttpString{&v[0], static_cast<int>(v.size())});
    const HttpString* was = t++;
    ASSERT_NE(was, nullptr);
    // The returned pointer still shows "one" although the tokenizer already stands on "two", so
    // the previous token is kept apart from the current one.
    EXPECT_EQ(str(*was), "one");
    EXPECT_EQ(str(t.token()), "two");
    was = t++;
    ASSERT_NE(was, nullptr);
    // This call returns the last token while moving past the end; only the call after it gives
    // null.
    EXPECT_EQ(str(*was), "two");
    EXPECT_EQ(t++, nullptr);
}

}  // namespace

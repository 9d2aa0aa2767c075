// HttpParser - a resumable, table-driven HTTP/1.x header parser that works in
// place in the caller's buffer.
//
// Names are lower-cased in place, fields are stored as views into the buffer,
// and repeated fields become value lists when the header is complete. Nothing
// is allocated while parsing. The classes have virtual operations but no
// virtual destructor: destroy a parser through its own class, never the base.
#ifndef FERROW_HTTPPARSER_H
#define FERROW_HTTPPARSER_H

#include "kxapi.h"

// A view {pointer, length} into a buffer; owns nothing.
struct HttpString {
    char* ptr;
    int len;
};

// A view of a constant text (for lookups and comparisons only).
inline HttpString makeHttpString(const char* text, int len) { return HttpString{const_cast<char*>(text), len}; }
template <int N>
inline HttpString makeHttpString(const char (&literal)[N]) { return makeHttpString(literal, N - 1); }

// One value of a header field; next links the values of later lines of the same name.
struct HttpStringNode {
    char* ptr;
    int len;
    HttpStringNode* next;
};

// One stored field line.
struct HttpHeader {
    HttpString name;
    HttpStringNode value;
    int hashIndex;
    HttpHeader* bucketLink;  // the previous stored field with the same hash index
};

// A caller-defined key attached to a registered field name.
struct HttpHeaderKey;

// One registered field name of the key registry.
struct HttpHeaderKeyNode {
    char* name;  // owned copy on the core heap, NUL-terminated, lower case
    int length;
    HttpHeaderKey* key;
    HttpHeader* shortcut;   // default storage of the shortcut
    HttpHeader** slot;      // where completion stores the field's address
    HttpHeaderKeyNode* next;
};

class HttpParser {
public:
    static constexpr int maxFields = 128;
    static constexpr int hashMask = 127;
    static constexpr int bucketCount = 128;

    // Phases of a parse (their numbers are fixed): the start line, the
    // header-field states, and the two ends.
    static constexpr int kPhaseError = -1;
    static constexpr int kPhaseStartLine = 0;
    static constexpr int kPhaseAfterCr = 1;        // a CR ended a field line
    static constexpr int kPhaseLineStart = 2;      // a field line, a continuation or the empty line begins
    static constexpr int kPhaseName = 3;
    static constexpr int kPhaseBeforeValue = 4;    // blanks after the ':'
    static constexpr int kPhaseValue = 5;
    static constexpr int kPhaseQuoted = 6;
    static constexpr int kPhaseEscaped = 7;        // the byte after a backslash in quotes
    static constexpr int kPhaseAfterEmptyCr = 8;   // the empty line's CR
    static constexpr int kPhaseComplete = 9;

    HttpParser(const HttpParser&) = delete;
    HttpParser& operator=(const HttpParser&) = delete;

    // The protocol text of the start line.
    virtual HttpString getProtocol() const = 0;
    // Ready for a new message.
    virtual void reset();
    // Runs the start-line machine from p; returns where it stopped.
    virtual char* parseStartline(char* p) = 0;

    // Parses the message header that starts at pos (earlier bytes are dropped:
    // the rest moves to the buffer's start), reading more from the netbuf's
    // socket without waiting when the data ends. Every call parses the header
    // from its first byte again, so after a 408 call again with pos at the
    // header's start. 0 complete, 408 incomplete (nothing more now, or end of
    // stream), 413 too large for the buffer less one byte or a 129th field
    // line, 400 malformed. On return cursize counts every byte held and pos is
    // where parsing stopped (just past the header's empty line when complete).
    int parse(netbuf* buf);
    // The same over a NUL-terminated text, without reading: 0, 413 for more than
    // 128 field lines, else 400.
    int parse(char* text);
    // Completion: ends names, values and the start line with NULs in place and
    // builds the value lists, the distinct fields and the key shortcuts.
    void doneHeaders();

    // The registered node for name, created when absent (name must be lower case).
    HttpHeaderKeyNode* getHeaderKeyNode(HttpString name);
    // Registers name with key.
    void setHeaderKey(HttpString name, HttpHeaderKey* key);
    // Registers name; completion stores the field's address in *slot.
    void setHeaderShortcut(HttpString name, HttpHeader** slot);

    // The first stored field named name (lower case), or nullptr; after
    // completion its value list holds every value of that name.
    HttpHeader* getHeader(HttpString name) const;
    // 1 when the protocol equals name or begins with name and '/', else 0.
    int isProtocol(const char* name) const;

    // NUL-terminated copy on the core heap.
    static char* dupString(HttpString s);
    // Frees a copy made by the dup helpers.
    static void freeString(char* s);
    // All values of the list joined with ",", on the core heap.
    static char* dupHeaderValue(HttpStringNode value);
    // "Name: v1,v2" with the name's first letter in upper case, on the core heap.
    static char* dupHeader(HttpHeader header);

    int phase() const { return phase_; }
    HttpString line() const { return line_; }
    int fieldCount() const { return fieldCount_; }
    const HttpHeader& field(int i) const { return fields_[i]; }
    int distinctCount() const { return distinctCount_; }
    HttpHeader* distinctField(int i) const { return distinctFields_[i]; }
    HttpHeaderKey* distinctKey(int i) const { return distinctKeys_[i]; }

protected:
    HttpParser();
    ~HttpParser();

    // Runs the header-field machine (kPhaseAfterCr to kPhaseAfterEmptyCr)
    // from p; returns where it stopped.
    char* parseHeaders(char* p);

    int phase_ = kPhaseStartLine;
    HttpString line_{nullptr, 0};
    int fieldCount_ = 0;
    HttpHeader* fields_;
    HttpHeader** buckets_;
    HttpHeaderKeyNode** keyBuckets_;
    int distinctCount_ = 0;
    HttpHeader** distinctFields_;
    HttpHeaderKey** distinctKeys_;
    int startLineState_ = 0;

private:
    // Bucket of a field name: (length + first byte) AND the hash mask.
    static int hashIndex(const char* name, int len) {
        return (len + static_cast<unsigned char>(name[0])) & hashMask;
    }
    int finish(int stopReason);
    HttpHeaderKeyNode* findKeyNode(HttpString name) const;

    HttpHeader* current_ = nullptr;  // the field line being read
    int tooManyFields_ = 0;          // a 129th field line has begun
};

// Parses a response status line.
class HttpResponseParser final : public HttpParser {
public:
    HttpResponseParser();
    ~HttpResponseParser();

    HttpString getProtocol() const override { return protocol_; }
    void reset() override;
    char* parseStartline(char* p) override;

    HttpString status() const { return status_; }
    HttpString reason() const { return reason_; }
    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }

private:
    HttpString protocol_{nullptr, 0};
    HttpString status_{nullptr, 0};
    HttpString reason_{nullptr, 0};
    int major_ = 0;
    int minor_ = 0;
};

// Parses a request line; a line without a protocol is HTTP/0.9 and ends the
// message. The host and connection fields are available as shortcuts.
class HttpRequestParser final : public HttpParser {
public:
    HttpRequestParser();
    ~HttpRequestParser();

    HttpString getProtocol() const override { return protocol_; }
    void reset() override;
    char* parseStartline(char* p) override;

    HttpString method() const { return method_; }
    HttpString uri() const { return uri_; }
    HttpString query() const { return query_; }
    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }
    HttpHeader* host() const { return host_; }
    HttpHeader* connection() const { return connection_; }

private:
    // Ends the line at its CR or LF as an HTTP/0.9 request; returns the next byte.
    char* endWithoutProtocol(char* lineEnd);

    HttpString method_{nullptr, 0};
    HttpString uri_{nullptr, 0};
    HttpString query_{nullptr, 0};
    HttpString protocol_{nullptr, 0};
    int major_ = 0;
    int minor_ = 0;
    HttpHeader* host_ = nullptr;
    HttpHeader* connection_ = nullptr;
};

#endif

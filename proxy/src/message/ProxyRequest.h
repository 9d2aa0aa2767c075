// ProxyRequest - the request text sent to a backend, formatted anew for each
// backend tried (its Via and Proxy-jroute lines carry that backend's route id).
#ifndef FERROW_PROXYREQUEST_H
#define FERROW_PROXYREQUEST_H

#include <prtypes.h>

#include <string>

#include "DaemonId.h"
#include "ProxyConfig.h"
#include "ProxyHeaders.h"
#include "kxapi.h"

class ProxyRequest {
public:
    ProxyRequest(const ProxyRequest&) = delete;
    ProxyRequest& operator=(const ProxyRequest&) = delete;

    // Formats the request header for the backend with this id: PR_SUCCESS with
    // text() and length() set (without the empty line that ends the header),
    // PR_FAILURE when the request cannot be forwarded.
    virtual PRStatus format(DaemonId id) = 0;

    // The formatted text (core heap, NUL-terminated) and its length.
    const char* text() const { return buffer_; }
    int length() const { return length_; }
    // The route id the client asked for, or DaemonId::Invalid.
    DaemonId requestedId() const { return requestedId_; }
    // The client sends a request body.
    bool hasBody() const { return hasBody_; }
    // The forwarded header carries a Content-Length.
    bool hasContentLength() const { return hasContentLength_; }
    // The length of the request body from the client's Content-Length, or -1
    // when there is no usable one. Reads from the client stop after it.
    PRInt64 bodyLength() const { return bodyLength_; }
    // A HEAD request: the response has no body.
    bool isHeadRequest() const { return headRequest_; }
    // Body bytes have been taken from the client: they cannot be sent again,
    // so no other backend may be tried for this request.
    bool bodyBegun() const { return bodyBegun_; }
    void markBodyBegun() { bodyBegun_ = true; }

protected:
    ProxyRequest() = default;
    ~ProxyRequest();

    char* buffer_ = nullptr;
    int length_ = 0;
    DaemonId requestedId_ = DaemonId::Invalid;
    bool hasBody_ = false;
    bool hasContentLength_ = false;
    PRInt64 bodyLength_ = -1;
    bool headRequest_ = false;
    bool bodyBegun_ = false;
};

// The forwarded request of one core request. The header lines are written
// from the client's own header block, which is never copied nor changed:
// the lines this hop drops are skipped and the ones it rewrites (Host, the
// route cookie, a repeated Content-Length) are written in their new form.
class KxapiProxyRequest final : public ProxyRequest {
public:
    // Prepares everything that does not depend on the backend: request line,
    // what of the client's header goes out and how, requested route id, Host.
    // rq's header block must stay unchanged while the request is formatted.
    KxapiProxyRequest(const ProxyConfig& config, Session* sn, Request* rq);
    ~KxapiProxyRequest();

    // Fails (and logs the rule that failed once, at degree 3) for a body
    // without a usable Content-Length, no request line, or a request line
    // with the Via and Proxy-jroute lines too long for the buffer.
    PRStatus format(DaemonId id) override;

private:
    void buildRequestLine(Request* rq);
    // Reads the client's header: the Connection names, the first Via,
    // Proxy-jroute and Cookie, the Content-Length lines.
    void scanHeaders();
    void setHost(Session* sn, Request* rq);
    // Whether a header of this name is dropped by this hop whatever its value.
    bool dropped(const char* name) const;
    // Appends n bytes at length_, growing the buffer; false when out of memory.
    bool append(const char* text, size_t n);
    bool appendLine(const char* name, const char* value);
    // Writes the header lines after the hop lines; false when out of memory.
    bool writeHeaders();
    PRStatus refuse(const char* rule);

    Session* sn_;
    Request* rq_;
    const pblock* clientHeaders_ = nullptr;
    bool refusalLogged_ = false;
    const char* requestLine_ = nullptr;
    int version_ = 101;
    int capacity_ = 0;                      // bytes allocated for the text
    const pb_param* via_ = nullptr;         // continued in this hop's Via line
    const pb_param* jroute_ = nullptr;      // continued in this hop's Proxy-jroute line
    const pb_param* cookie_ = nullptr;      // goes out as cookieText_ (or not at all)
    std::string cookieText_;
    bool hostReplaced_ = false;             // every Host line goes out as hostText_
    std::string hostText_;
    HopNames hopNames_;                     // the names the Connection lines list
    bool oneContentLength_ = false;         // a repeated same Content-Length goes out once
    char* builtLine_ = nullptr;
};
// Writes value (at least -INT64_MAX) in decimal digits and a NUL into out
// (room for 21 bytes); returns the number of bytes before the NUL.
int decimalText(PRInt64 value, char* out);

// The value of a Content-Length text: decimal digits with optional blanks
// around them; -1 when the text is not such a number or does not fit 63 bits.
PRInt64 parseContentLength(const char* text);

#endif

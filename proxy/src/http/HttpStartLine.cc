// Start-line machines of the response and request parsers.
#include <cstring>

#include "HttpChars.h"
#include "HttpParser.h"

using namespace httpchars;

namespace {

inline bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// Version digits saturate instead of overflowing on absurdly long numbers.
inline void addDigit(int& v, unsigned char c) {
    if (v < 100000) v = v * 10 + (c - '0');
}

// Reads the protocol text "name/major.minor" (sub-state 0 name, 1 major,
// 2 minor) up to the first blank, CR, LF or NUL, which it leaves in place. The
// protocol length covers every byte read; a version byte that is neither a
// digit nor the dot after the major number sends the reader back to the name.
char* readProtocol(char* p, int& sub, HttpString& protocol, int& major, int& minor) {
    for (;;) {
        if (sub == 0) {
            while (!isCrLfLwsSlashNul[static_cast<unsigned char>(*p)]) ++p;
            protocol.len = static_cast<int>(p - protocol.ptr);
            if (*p != '/') return p;
            sub = 1;
        } else {
            unsigned char c = static_cast<unsigned char>(*p);
            if (isCrLfLwsNul[c]) return p;
            if (isDigit[c])
                addDigit(sub == 1 ? major : minor, c);
            else
                sub = (c == '.' && sub == 1) ? 2 : 0;
        }
        ++p;
        protocol.len = static_cast<int>(p - protocol.ptr);
    }
}

}  // namespace

// ---------------------------------------------------------------- response

HttpResponseParser::HttpResponseParser() = default;
HttpResponseParser::~HttpResponseParser() = default;

void HttpResponseParser::reset() {
    startLineState_ = 0;
    protocol_ = status_ = reason_ = HttpString{nullptr, 0};
    major_ = minor_ = 0;
    HttpParser::reset();
}

char* HttpResponseParser::parseStartline(char* p) {
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0' && startLineState_ != 9) return p;
        switch (startLineState_) {
        case 0:
            if (isLineEnd(c)) {
                ++p;
                break;
            }
            line_ = HttpString{p, 0};
            protocol_ = HttpString{p, 0};
            startLineState_ = 1;
            break;

        case 1:  // protocol name
        case 2:  // major version
        case 3:  // minor version
        {
            int sub = startLineState_ - 1;
            p = readProtocol(p, sub, protocol_, major_, minor_);
            startLineState_ = sub + 1;
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            ++p;
            if (isLineEnd(c)) {  // a status line needs a status
                phase_ = kPhaseError;
                return p;
            }
            startLineState_ = 4;
            break;
        }

        case 4:
            if (isBlank(c)) {
                ++p;
                break;
            }
            status_ = HttpString{p, 0};
            startLineState_ = 5;
            break;

        case 5:  // status
            while (!isCrLfLwsNul[static_cast<unsigned char>(*p)]) ++p;
            status_.len = static_cast<int>(p - status_.ptr);
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (isBlank(c)) {
                ++p;
                startLineState_ = 6;
                break;
            }
            line_.len = static_cast<int>(p - line_.ptr);
            ++p;
            startLineState_ = c == '\r' ? 8 : 9;
            break;

        case 6:
            if (isBlank(c)) {
                ++p;
                break;
            }
            reason_ = HttpString{p, 0};
            startLineState_ = 7;
            break;

        case 7:  // reason
            while ((c = static_cast<unsigned char>(*p)) != '\0' && !isLineEnd(c)) ++p;
            reason_.len = static_cast<int>(p - reason_.ptr);
            if (c == '\0') return p;
            line_.len = static_cast<int>(p - line_.ptr);
            ++p;
            startLineState_ = c == '\r' ? 8 : 9;
            break;

        case 8:  // after CR: only LF may follow (a bare CR is malformed)
            if (c != '\n') {
                phase_ = kPhaseError;
                return p;
            }
            ++p;
            startLineState_ = 9;
            break;

        case 9:
            // The line's NUL is written at completion: until then the bytes
            // must stay as received, since every parse call starts over.
            phase_ = kPhaseLineStart;
            return p;

        default:
            phase_ = kPhaseError;
            return p;
        }
    }
}

// ----------------------------------------------------------------- request
//
// States: 0 leading empty lines; 1 method; 2 blanks; 3 URI; 4 query; 5 blanks;
// 6 protocol name, 7 major, 8 minor; 10 trailing blanks; 11 after CR; 12 end.

HttpRequestParser::HttpRequestParser() {
    setHeaderShortcut(makeHttpString("host"), &host_);
    setHeaderShortcut(makeHttpString("connection"), &connection_);
}

HttpRequestParser::~HttpRequestParser() = default;

void HttpRequestParser::reset() {
    startLineState_ = 0;
    method_ = uri_ = query_ = protocol_ = HttpString{nullptr, 0};
    major_ = minor_ = 0;
    host_ = connection_ = nullptr;
    HttpParser::reset();
}

char* HttpRequestParser::endWithoutProtocol(char* lineEnd) {
    // A request line without a protocol is HTTP/0.9: the line is the message.
    line_.len = static_cast<int>(lineEnd - line_.ptr);
    major_ = 0;
    minor_ = 9;
    startLineState_ = *lineEnd == '\r' ? 11 : 12;
    return lineEnd + 1;
}

char* HttpRequestParser::parseStartline(char* p) {
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0' && startLineState_ != 12) return p;
        switch (startLineState_) {
        case 0:
            if (isLineEnd(c)) {
                ++p;
                break;
            }
            line_ = HttpString{p, 0};
            method_ = HttpString{p, 0};
            startLineState_ = 1;
            break;

        case 1:  // method
            while (!isCrLfLwsNul[static_cast<unsigned char>(*p)]) ++p;
            method_.len = static_cast<int>(p - method_.ptr);
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (!isBlank(c)) {  // a method alone
                phase_ = kPhaseError;
                return p;
            }
            ++p;
            startLineState_ = 2;
            break;

        case 2:
            if (isBlank(c)) {
                ++p;
                break;
            }
            if (isLineEnd(c)) {  // no URI
                phase_ = kPhaseError;
                return p;
            }
            uri_ = HttpString{p, 0};
            startLineState_ = 3;
            break;

        case 3:  // URI up to '?', a blank or the line end
        case 4:  // query
            if (startLineState_ == 3) {
                while (!isCrLfLwsQuestionNul[static_cast<unsigned char>(*p)]) ++p;
                uri_.len = static_cast<int>(p - uri_.ptr);
            } else {
                while (!isCrLfLwsNul[static_cast<unsigned char>(*p)]) ++p;
                query_.len = static_cast<int>(p - query_.ptr);
            }
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (c == '?') {
                ++p;
                query_ = HttpString{p, 0};
                startLineState_ = 4;
            } else if (isBlank(c)) {
                ++p;
                startLineState_ = 5;
            } else {
                p = endWithoutProtocol(p);
            }
            break;

        case 5:
            if (isBlank(c)) {
                ++p;
                break;
            }
            if (isLineEnd(c)) {  // trailing blanks after the URI
                p = endWithoutProtocol(p);
                break;
            }
            protocol_ = HttpString{p, 0};
            startLineState_ = 6;
            break;

        case 6:  // protocol name
        case 7:  // major version
        case 8:  // minor version
        {
            int sub = startLineState_ - 6;
            p = readProtocol(p, sub, protocol_, major_, minor_);
            startLineState_ = sub + 6;
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            ++p;
            if (isBlank(c)) {
                startLineState_ = 10;
                break;
            }
            line_.len = static_cast<int>(p - 1 - line_.ptr);
            startLineState_ = c == '\r' ? 11 : 13;
            break;
        }

        case 10:  // blanks after the protocol
            if (isBlank(c)) {
                ++p;
                break;
            }
            if (!isLineEnd(c)) {
                phase_ = kPhaseError;
                return p;
            }
            line_.len = static_cast<int>(p - line_.ptr);
            ++p;
            startLineState_ = c == '\r' ? 11 : 13;
            break;

        case 11:  // after CR
            if (c == '\n') ++p;
            startLineState_ = protocol_.ptr ? 13 : 12;
            break;

        case 12:  // HTTP/0.9: the request line is the whole message
            phase_ = kPhaseComplete;
            return p;

        case 13:  // header fields follow
            phase_ = kPhaseLineStart;
            return p;

        default:
            phase_ = kPhaseError;
            return p;
        }
    }
}

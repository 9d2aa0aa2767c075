// HttpTokenizer - walks the comma- and blank-separated tokens of a header
// field's values, quoted tokens included, across the whole value list.
#ifndef FERROW_HTTPTOKENIZER_H
#define FERROW_HTTPTOKENIZER_H

#include "HttpParser.h"

class HttpTokenizer {
public:
    // Over one value; positioned on its first token.
    explicit HttpTokenizer(HttpString value);
    // Over a value list; positioned on the first token of the list.
    explicit HttpTokenizer(const HttpStringNode& values);

    // Moves to the next token; the token, or nullptr when there is none.
    const HttpString* operator++();
    // Moves on; the token it was on, or nullptr when that was none.
    const HttpString* operator++(int);
    // The current token (length -1 when there is none).
    const HttpString& token() const { return token_; }
    // 1 when the current token, lower-cased, equals text (give text in lower case).
    int matches(HttpString text) const;

private:
    // Finds the first token of rest (length -1 when it holds none).
    static HttpString getToken(HttpString rest);
    // Searches from the given place of the current value, then the later values.
    void seek(char* from);

    HttpString value_;               // the current value
    const HttpStringNode* nextValue_;
    HttpString token_;
    HttpString previous_;
};

#endif

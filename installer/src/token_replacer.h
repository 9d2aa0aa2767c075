// token_replacer.h - copies a template to a target, replacing %%%NAME%%% tokens.
//
// Failures are thrown as a `const char*` that points into the replacer's own message
// (valid while the replacer lives); the texts come from the "httpconf" bundle (rBundle).
// The replacer keeps the pointers it is given (names, values, delimiter, file names).
#ifndef PROVISION_TOKEN_REPLACER_H
#define PROVISION_TOKEN_REPLACER_H

#include <cstdio>
#include <string>
#include <string_view>

class TokenReplacer {
public:
    static const char* const DEFAULT_TOKEN_DELIMITER;  // "%%%"
    static constexpr int kMaxTokens = 100;
    static constexpr size_t kPieceLimit = 8191;  // characters of a template line per piece

    TokenReplacer(const char* template_file_name, const char* target_file_name);
    ~TokenReplacer();  // closes the target, then the template, when open
    TokenReplacer(const TokenReplacer&) = delete;
    TokenReplacer& operator=(const TokenReplacer&) = delete;

    // Registers a token. Throws ERR_TOKEN_LIMIT_EXCEEDED {"100"} when 100 are registered,
    // then the plain ERR_TOKEN_NAME_NULL for a null name. A null value copies the token
    // through unchanged.
    void add(const char* name, const char* value);
    // Throws the plain ERR_EMPTY_DELIMITER for a null or empty delimiter.
    void setTokenDelimiter(const char* delimiter);
    const char* getTokenDelimiter() const { return delimiter_; }
    // Value of the first token registered under exactly that name, or null.
    const char* getValue(const char* name) const;
    // Prints every token and its value to standard output. Prints secrets: debugging only.
    void dump() const;

    // Opens the template (read) and the target (created 0600 or truncated, never through a
    // link), then copies piece by piece. Throws ERR_TEMPLATE_FILE_NAME_NULL,
    // ERR_TARGET_FILE_NAME_NULL, ERR_OPEN_TEMPLATE_FILE {template},
    // ERR_OPEN_TARGET_FILE {target}, ERR_FILE_READ {template, error} and
    // ERR_FILE_WRITE {target, error} (a failed write, flush or close).
    void replace();

    // Handles the first token of `text` (appending to `output`); returns where to go on,
    // or null when `text` is done.
    const char* replaceOneToken(const char* text, std::string& output) const;
    // replaceOneToken until the whole text is done.
    void replaceAllTokens(const char* text, std::string& output) const;

private:
    struct Token {
        const char* name;
        const char* value;
    };
    // The piece-level rules on a counted text: returns the offset to go on at, or npos.
    size_t replaceOne(std::string_view text, std::string& output) const;
    const Token* find(std::string_view name) const;
    [[noreturn]] void fail(char* text);
    bool readPiece(std::string& piece);  // false at the end of the template

    int delimiterLength_ = 3;
    std::string message_;
    const char* delimiter_;
    int tokenCount_ = 0;
    const char* targetFileName_;
    const char* templateFileName_;
    Token tokens_[kMaxTokens];
    FILE* template_ = nullptr;
    FILE* target_ = nullptr;
    std::string output_;  // output of one piece, reused
    std::string inBuf_;   // read-ahead of the template
    size_t inPos_ = 0, inLen_ = 0;
};

#endif

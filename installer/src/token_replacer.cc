// The template token replacer: copies a template line by line (in pieces of at most 8191
// characters) and replaces each %%%NAME%%% by its registered value.
#include "token_replacer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "confined.h"
#include "messages.h"

// Three characters long, which is what delimiterLength_ starts with in the header; the two must
// change together.
const char* const TokenReplacer::DEFAULT_TOKEN_DELIMITER = "%%%";

namespace {
constexpr size_t kReadBlock = 65536;
}

// Only stores the pointers. Null names are accepted here and reported by replace, because a
// constructor that throws would destroy message_, where the thrown text lives.
TokenReplacer::TokenReplacer(const char* template_file_name, const char* target_file_name)
    : delimiter_(DEFAULT_TOKEN_DELIMITER),
      targetFileName_(target_file_name),
      templateFileName_(template_file_name) {}

// After a successful replace target_ is already null. After a throw this closes what is still
// open, and a partly written target stays on disk.
TokenReplacer::~TokenReplacer() {
    if (target_) std::fclose(target_);
    if (template_) std::fclose(template_);
}

// Takes ownership of text. The copy in message_ lets it be freed before the throw while the thrown
// pointer stays valid as long as the replacer does.
void TokenReplacer::fail(char* text) {
    message_ = text ? text : "";
    std::free(text);
    throw static_cast<const char*>(message_.c_str());
}

// Duplicate names are stored and use up a slot, but find stops at the first one, so a later value
// has no effect.
void TokenReplacer::add(const char* name, const char* value) {
    if (tokenCount_ >= kMaxTokens) fail(httpconf_message("ERR_TOKEN_LIMIT_EXCEEDED", "100"));
    if (!name) fail(get_resource_string_icu(rBundle, "ERR_TOKEN_NAME_NULL"));
    tokens_[tokenCount_++] = Token{name, value};
}

void TokenReplacer::setTokenDelimiter(const char* delimiter) {
    if (!delimiter || !*delimiter) fail(get_resource_string_icu(rBundle, "ERR_EMPTY_DELIMITER"));
    delimiter_ = delimiter;
    delimiterLength_ = static_cast<int>(std::strlen(delimiter));
}

const TokenReplacer::Token* TokenReplacer::find(std::string_view name) const {
    for (int i = 0; i < tokenCount_; ++i) {
        if (name == tokens_[i].name) return &tokens_[i];
    }
    return nullptr;
}

// Null means either that the name is unknown or that it was registered with a null value.
const char* TokenReplacer::getValue(const char* name) const {
    if (!name) return nullptr;
    const Token* t = find(name);
    return t ? t->value : nullptr;
}

void TokenReplacer::dump() const {
    std::printf("***** Token Dump ******\n");
    for (int i = 0; i < tokenCount_; ++i) {
        std::printf("[%d]: %s, %s\n", i, tokens_[i].name,
                    tokens_[i].value ? tokens_[i].value : "(null)");
    }
}

size_t TokenReplacer::replaceOne(std::string_view text, std::string& output) const {
    constexpr size_t npos = std::string_view::npos;
    if (text.empty()) return npos;
    std::string_view d(delimiter_, static_cast<size_t>(delimiterLength_));
    const size_t n = d.size();
    size_t p = text.find(d);
    // Room is needed for two delimiters and a name of at least one character. With %%% that is 7
    // characters from p on; less cannot hold a token and is copied as it is.
    if (p == npos || p + 2 * n + 1 > text.size()) {
        output.append(text);
        return npos;
    }
    size_t q = text.find(d, p + n);
    if (q == npos) {
        output.append(text);
        return npos;
    }
    size_t next = q + n;
    // In a%%%X%%%b, p is 1, q is 5 and next is 8, so the name is the one character at 4. Two
    // adjacent delimiters give an empty name, which is never looked up.
    const Token* t = q > p + n ? find(text.substr(p + n, q - p - n)) : nullptr;
    if (t && t->value) {
        output.append(text.substr(0, p));
        output.append(t->value);
    } else {
        // The closing delimiter is used up too and cannot open another token: with A unknown,
        // %%%A%%%B%%% is copied whole and B is not looked up.
        output.append(text.substr(0, next));  // the token stays as it was
    }
    return next < text.size() ? next : npos;
}

const char* TokenReplacer::replaceOneToken(const char* text, std::string& output) const {
    if (!text) return nullptr;
    size_t next = replaceOne(text, output);
    return next == std::string_view::npos ? nullptr : text + next;
}

// Inserted values go to output and are not scanned again, so a token inside a value stays literal.
void TokenReplacer::replaceAllTokens(const char* text, std::string& output) const {
    for (const char* p = text; p; p = replaceOneToken(p, output)) {
    }
}

// A piece ends after a newline or at 8191 characters, so a 10000-character line comes as 8191 and
// 1809. Tokens are sought within one piece only. A last line without a newline still counts as a
// piece.
bool TokenReplacer::readPiece(std::string& piece) {
    piece.clear();
    for (;;) {
        if (inPos_ == inLen_) {
            // Cleared so that a stale error is not reported if fread fails without setting errno.
            errno = 0;
            inLen_ = std::fread(inBuf_.data(), 1, inBuf_.size(), template_);
            inPos_ = 0;
            if (inLen_ == 0) {
                if (std::ferror(template_)) {
                    int err = errno ? errno : EIO;
                    fail(httpconf_message("ERR_FILE_READ", templateFileName_, std::strerror(err)));
                }
                return !piece.empty();
            }
        }
        size_t room = kPieceLimit - piece.size();
        size_t avail = inLen_ - inPos_;
        size_t take = avail < room ? avail : room;
        const char* start = inBuf_.data() + inPos_;
        const void* nl = std::memchr(start, '\n', take);
        if (nl) take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        piece.append(start, take);
        inPos_ += take;
        if (nl || piece.size() == kPieceLimit) return true;
    }
}

void TokenReplacer::replace() {
    if (!templateFileName_) fail(get_resource_string_icu(rBundle, "ERR_TEMPLATE_FILE_NAME_NULL"));
    if (!targetFileName_) fail(get_resource_string_icu(rBundle, "ERR_TARGET_FILE_NAME_NULL"));

    // Both opens happen before either result is looked at: a missing template still
    // leaves the target created (or truncated).
    template_ = std::fopen(templateFileName_, "re");
    int fd = std::strlen(targetFileName_) > kMaxPath
                 ? (errno = ENAMETOOLONG, -1)
                 : confined::openFile(targetFileName_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                      0600);
    if (fd >= 0) {
        target_ = fdopen(fd, "w");
        if (!target_) close(fd);
    }
    if (!template_) fail(httpconf_message("ERR_OPEN_TEMPLATE_FILE", templateFileName_));
    if (!target_) fail(httpconf_message("ERR_OPEN_TARGET_FILE", targetFileName_));

    inBuf_.resize(kReadBlock);
    inPos_ = inLen_ = 0;
    std::string piece;
    piece.reserve(kPieceLimit);
    while (readPiece(piece)) {
        output_.clear();
        std::string_view rest(piece);
        for (;;) {
            size_t next = replaceOne(rest, output_);
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next);
        }
        if (std::fwrite(output_.data(), 1, output_.size(), target_) != output_.size()) {
            fail(httpconf_message("ERR_FILE_WRITE", targetFileName_, std::strerror(errno)));
        }
    }
    int rc = std::fflush(target_);
    int err = errno;
    if (std::fclose(target_) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    target_ = nullptr;
    if (rc != 0) fail(httpconf_message("ERR_FILE_WRITE", targetFileName_, std::strerror(err)));
}

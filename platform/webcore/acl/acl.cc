// The core's ACL library (stand-in): tokenizer, parser, file reader and evaluation.
#include "aclapi.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>
#include <string>
#include <vector>

#include "admin/atomic_file.h"
#include "kxapi.h"

namespace {

// Word is a bare run of word characters, String a quoted text without its quotes, Punct one or two
// characters of punctuation. End closes every token list.
enum class Tok { Word, String, Punct, End };

struct Token {
    Tok kind;
    std::string text;
    size_t offset;  // of the token's first byte in the source
};

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 can have.
bool wordChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '*' || c == '@' || c == '-';
}

// Splits the text into tokens; false on a character that starts no token.
bool tokenize(const std::string& s, std::vector<Token>& out) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '"') {
            size_t end = i + 1;
            while (end < s.size() && s[end] != '"' && s[end] != '\n' && s[end] != '\r') ++end;
            // The scan stopped at a line end or at the end of the text, so the quote was never
            // closed. A string cannot span lines.
            if (end >= s.size() || s[end] != '"') return false;
            // The text leaves out both quotes, but the offset is that of the opening one. There
            // are no escapes: the first '"' after the opening one ends the string.
            out.push_back({Tok::String, s.substr(i + 1, end - i - 1), i});
            i = end + 1;
        } else if (wordChar(c)) {
            size_t end = i;
            while (end < s.size() && wordChar(static_cast<unsigned char>(s[end]))) ++end;
            out.push_back({Tok::Word, s.substr(i, end - i), i});
            i = end;
        } else if ((c == '!' || c == '<' || c == '>') && i + 1 < s.size() && s[i + 1] == '=') {
            // Two-character operators are tried before the single ones. Otherwise "<=" would
            // become "<" and "=", which the parser refuses. A '!' without '=' falls through to the
            // failure below.
            out.push_back({Tok::Punct, s.substr(i, 2), i});
            i += 2;
        } else if (std::strchr("(),;{}=<>", c)) {
            out.push_back({Tok::Punct, std::string(1, static_cast<char>(c)), i});
            ++i;
        } else {
            return false;
        }
    }
    // The parser relies on this token: it makes the list non-empty and gives peek() something to
    // return at the end of the text.
    out.push_back({Tok::End, "", s.size()});
    return true;
}

// Only a bare word counts as a keyword, in either case. A quoted "allow" stays an ordinary string.
bool keyword(const Token& t, const char* word) {
    return t.kind == Tok::Word && strcasecmp(t.text.c_str(), word) == 0;
}

// A Term uses attr, op and value. And and Or own both children, Not only the left one.
struct Expr {
    enum Kind { Term, And, Or, Not } kind = Term;
    std::string attr, op, value;
    std::unique_ptr<Expr> left, right;
};

// Rules are evaluated in vector order, so their order is part of their meaning.
struct Rule {
    bool allow = false;
    bool absolute = false;
    std::vector<std::string> rights;
    std::unique_ptr<Expr> expr;  // null for "deny with file"
};

// One statement of an ACL in file order, kept for the canonical text.
struct Stmt {
    enum Kind { Auth, DenyWith, RuleRef } kind = RuleRef;
    std::vector<std::string> attrs;                            // authenticate (attrs)
    std::vector<std::pair<std::string, std::string>> pairs;    // authenticate { key = value; }, with file = value
    // Used by RuleRef only. An index stays valid when the rules vector grows or the Acl is moved,
    // where a pointer into the vector could dangle.
    size_t rule = 0;                                           // index into rules
};

// rules serves evaluation and stmts serves printing. A "deny with" statement adds an entry to
// both, an authenticate statement only to stmts.
struct Acl {
    std::string name;
    size_t offset = 0;  // of its acl statement
    std::vector<Rule> rules;
    std::vector<Stmt> stmts;
};

// Recursive descent with one token of lookahead. A method that fails returns false or null at
// once, leaving the position where it stopped, so a failed parse cannot be resumed. The token
// vector must outlive the parser, which keeps only a reference.
class Parser {
public:
    explicit Parser(const std::vector<Token>& t) : t_(t) {}

    bool parse(std::vector<Acl>& acls) {
        // Version headers are accepted only ahead of the first ACL. Their value is checked to be a
        // word and then dropped.
        while (keyword(peek(), "version")) {
            next();
            if (next().kind != Tok::Word || !expect(";")) return false;
        }
        while (peek().kind != Tok::End) {
            if (!keyword(peek(), "acl")) return false;
            Acl acl;
            // The offset is that of the word "acl" itself. Comments in front of it therefore
            // belong to the span of the ACL before.
            acl.offset = next().offset;
            if (peek().kind != Tok::String) return false;
            acl.name = next().text;
            if (!expect(";")) return false;
            // An ACL has no closing mark; the next acl keyword or the end of the text finishes it.
            while (peek().kind != Tok::End && !keyword(peek(), "acl")) {
                if (!statement(acl)) return false;
            }
            acls.push_back(std::move(acl));
        }
        return true;
    }

private:
    const Token& peek() const { return t_[pos_]; }
    // Never moves past the End token, so any number of calls at the end of the text stay in bounds
    // and keep returning End.
    const Token& next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    static bool punct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.text == p; }
    bool expect(const char* p) { return punct(next(), p); }
    bool value(std::string& out) {
        const Token& v = next();
        if (v.kind != Tok::String && v.kind != Tok::Word) return false;
        out = v.text;
        return true;
    }
    // Needs at least one word: "()" fails, as does a trailing comma.
    bool wordList(std::vector<std::string>& out) {
        if (!expect("(")) return false;
        for (;;) {
            const Token& w = next();
            if (w.kind != Tok::Word) return false;
            out.push_back(w.text);
            if (punct(peek(), ")")) break;
            if (!expect(",")) return false;
        }
        return expect(")");
    }

    bool statement(Acl& acl) {
        if (keyword(peek(), "authenticate")) {
            next();
            Stmt st;
            st.kind = Stmt::Auth;
            if (!wordList(st.attrs) || !expect("{")) return false;
            // A missing "}" cannot loop forever, because End is not a Word and fails the key
            // check.
            while (!punct(peek(), "}")) {
                std::string v;
                const Token& k = next();
                if (k.kind != Tok::Word) return false;
                std::string key = k.text;
                if (!expect("=") || !value(v) || !expect(";")) return false;
                st.pairs.emplace_back(key, v);
            }
            next();
            if (!expect(";")) return false;
            acl.stmts.push_back(std::move(st));
            return true;
        }
        Rule rule;
        if (keyword(peek(), "allow")) {
            rule.allow = true;
        } else if (!keyword(peek(), "deny")) {
            return false;
        }
        next();
        // Only deny can be followed by "with"; after allow the word fails in wordList, which
        // expects "(".
        if (!rule.allow && keyword(peek(), "with")) {
            next();
            std::string v;
            const Token& k = next();
            if (k.kind != Tok::Word) return false;
            std::string key = k.text;
            if (!expect("=") || !value(v) || !expect(";")) return false;
            Stmt st;
            st.kind = Stmt::DenyWith;
            st.pairs.emplace_back(key, v);
            acl.stmts.push_back(std::move(st));
            acl.rules.push_back(std::move(rule));  // a refusal page: no rights, no expression
            return true;
        }
        if (keyword(peek(), "absolute")) {
            next();
            rule.absolute = true;
        }
        if (!wordList(rule.rights)) return false;
        rule.expr = orExpr();
        if (!rule.expr || !expect(";")) return false;
        Stmt st;
        // The index is taken before the push below, so it is the place this rule is about to get.
        // With two rules present it is 2.
        st.rule = acl.rules.size();
        acl.stmts.push_back(std::move(st));
        acl.rules.push_back(std::move(rule));
        return true;
    }

    // The lowest precedence: its operands are whole "and" chains, so "a = 1 or b = 2 and c = 3"
    // groups as a or (b and c). Chains grow to the left: each finished node becomes the left
    // operand of the next.
    std::unique_ptr<Expr> orExpr() {
        auto left = andExpr();
        while (left && keyword(peek(), "or")) {
            next();
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Or;
            e->left = std::move(left);
            e->right = andExpr();
            if (!e->right) return nullptr;
            left = std::move(e);
        }
        return left;
    }
    std::unique_ptr<Expr> andExpr() {
        auto left = notExpr();
        while (left && keyword(peek(), "and")) {
            next();
            auto e = std::make_unique<Expr>();
            e->kind = Expr::And;
            e->left = std::move(left);
            e->right = notExpr();
            if (!e->right) return nullptr;
            left = std::move(e);
        }
        return left;
    }
    std::unique_ptr<Expr> notExpr() {
        // Nesting is bounded, so that hostile text cannot exhaust the stack.
        struct Depth {
            int& d;
            // Increments the parser's counter first and then binds to it, so the destructor lowers
            // the same counter on every return path.
            explicit Depth(int& x) : d(++x) {}
            ~Depth() { --d; }
        } depth(depth_);
        // Each "not" and each "(" adds one level, and leaving it takes the level off again. The
        // 201st nested call is refused, while terms standing side by side do not add up.
        if (depth_ > kMaxDepth) return nullptr;
        if (keyword(peek(), "not")) {
            next();
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Not;
            // Calls itself, not orExpr, so "not" binds tighter than "and" and covers just the next
            // operand.
            e->left = notExpr();
            return e->left ? std::move(e) : nullptr;
        }
        if (punct(peek(), "(")) {
            next();
            auto e = orExpr();
            if (!e || !expect(")")) return nullptr;
            return e;
        }
        auto e = std::make_unique<Expr>();
        const Token& attr = next();
        if (attr.kind != Tok::Word) return nullptr;
        e->attr = attr.text;
        const Token& op = next();
        if (op.kind != Tok::Punct || !(op.text == "=" || op.text == "!=" || op.text == "<" ||
                                       op.text == ">" || op.text == "<=" || op.text == ">=")) {
            return nullptr;
        }
        e->op = op.text;
        if (!value(e->value)) return nullptr;
        return e;
    }

    static constexpr int kMaxDepth = 200;
    const std::vector<Token>& t_;
    size_t pos_ = 0;
    int depth_ = 0;
};

bool parseText(const std::string& text, std::vector<Acl>& acls) {
    std::vector<Token> tokens;
    if (!tokenize(text, tokens)) return false;
    return Parser(tokens).parse(acls);
}

// "all" and "*" stand for every user except "anyone", the name ACL_EvalRight gives to a caller
// without a user. The value "anyone" matches that name by plain comparison. User names are
// compared with case.
bool userMatches(const std::string& value, const std::string& user) {
    if (value == "all" || value == "*") return user != "anyone";
    return value == user;
}

bool holds(const Expr& e, const std::string& user) {
    switch (e.kind) {
    case Expr::And: return holds(*e.left, user) && holds(*e.right, user);
    case Expr::Or: return holds(*e.left, user) || holds(*e.right, user);
    case Expr::Not: return !holds(*e.left, user);
    case Expr::Term: break;
    }
    // An unknown attribute makes the term false whatever its operator, so "not" in front of such a
    // term makes it true.
    if (strcasecmp(e.attr.c_str(), "user") != 0) return false;  // nothing else is known
    if (e.op == "=") return userMatches(e.value, user);
    // The exact opposite of "=", so "user != all" holds for "anyone" alone.
    if (e.op == "!=") return !userMatches(e.value, user);
    // The ordering operators parse, but have no meaning for a user name and never hold.
    return false;
}

bool readWhole(const char* file, std::string& out) {
    if (!file) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return false;
    out = s.str();
    return true;
}

// Needs no escaping for parsed values, since the tokenizer lets neither '"' nor a line end into
// them.
std::string quoted(const std::string& v) { return "\"" + v + "\""; }

std::string list(const std::vector<std::string>& words) {
    std::string out = "(";
    for (size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + words[i];
    return out + ")";
}

// An expression with every compound operand in parentheses, so that its
// parse prints the same text again.
std::string exprText(const Expr& e) {
    // Terms go bare and everything else is wrapped. A chain of three terms prints as "(a or b) or
    // c", which parses back to the same tree.
    auto operand = [](const Expr& x) { return x.kind == Expr::Term ? exprText(x) : "(" + exprText(x) + ")"; };
    switch (e.kind) {
    case Expr::And: return operand(*e.left) + " and " + operand(*e.right);
    case Expr::Or: return operand(*e.left) + " or " + operand(*e.right);
    case Expr::Not: return "not " + operand(*e.left);
    case Expr::Term: break;
    }
    return e.attr + " " + e.op + " " + quoted(e.value);
}

// Prints from stmts, so authenticate blocks and refusal pages keep their place among the rules.
// Comments and version headers are not kept by the parser and do not appear.
std::string aclText(const Acl& a) {
    std::string out = "acl " + quoted(a.name) + ";\n";
    for (const Stmt& st : a.stmts) {
        if (st.kind == Stmt::Auth) {
            out += "authenticate " + list(st.attrs) + " {\n";
            for (const auto& [k, v] : st.pairs) out += "    " + k + " = " + quoted(v) + ";\n";
            out += "};\n";
        } else if (st.kind == Stmt::DenyWith) {
            out += "deny with " + st.pairs[0].first + " = " + quoted(st.pairs[0].second) + ";\n";
        } else {
            const Rule& r = a.rules[st.rule];
            out += std::string(r.allow ? "allow" : "deny") + (r.absolute ? " absolute " : " ") + list(r.rights) + " " +
                   exprText(*r.expr) + ";\n";
        }
    }
    return out;
}

// The byte span of ACL i of the parsed source: its acl statement up to the next one.
std::pair<size_t, size_t> span(const std::vector<Acl>& acls, size_t i, size_t size) {
    return {acls[i].offset, i + 1 < acls.size() ? acls[i + 1].offset : size};
}

char* mallocCopy(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

// C callers see only an opaque pointer. The list comes from ACL_ParseString and must go back
// through ACL_ListDestroy, not free.
struct ACLListHandle {
    std::vector<Acl> acls;
};

extern "C" {

KX_EXPORT int ACL_FileGetAcl(ACLErr*, const char* file, const char* name, char** text, int) {
    if (!name || !text) return -1;
    std::string s;
    std::vector<Acl> acls;
    // The whole file has to parse, so a syntax error in another ACL also makes this call fail.
    if (!readWhole(file, s) || !parseText(s, acls)) return -1;
    for (size_t i = 0; i < acls.size(); ++i) {
        if (acls[i].name != name) continue;
        size_t end = i + 1 < acls.size() ? acls[i + 1].offset : s.size();
        std::string part = s.substr(acls[i].offset, end - acls[i].offset);
        *text = static_cast<char*>(std::malloc(part.size() + 1));
        if (!*text) return -1;
        std::memcpy(*text, part.c_str(), part.size() + 1);
        return 0;
    }
    return -1;
}

KX_EXPORT ACLListHandle* ACL_ParseString(ACLErr*, const char* text) {
    if (!text) return nullptr;
    auto list = std::make_unique<ACLListHandle>();
    if (!parseText(text, list->acls)) return nullptr;
    return list.release();
}

KX_EXPORT int ACL_EvalRight(ACLErr*, ACLListHandle* list, const char* acl, const char* user,
                            const char* right) {
    if (!list || !acl) return -1;
    const std::string who = user ? user : "anyone";
    // Without a right, the empty string equals no listed word, so only rules on "all" can cover
    // the request.
    const std::string want = right ? right : "";
    for (const Acl& a : list->acls) {
        if (a.name != acl) continue;
        int decision = 0;
        for (const Rule& r : a.rules) {
            // A "deny with" entry has no expression and takes no part in the decision.
            if (!r.expr) continue;
            bool covers = false;
            for (const std::string& x : r.rights) {
                if (strcasecmp(x.c_str(), "all") == 0 || strcasecmp(x.c_str(), want.c_str()) == 0) covers = true;
            }
            if (!covers || !holds(*r.expr, who)) continue;
            // Later rules overwrite earlier ones. With "allow (read) user = all;" then "deny
            // (read) user = bob;", bob gets 0 and any other named user 1. Were the first rule
            // absolute, bob would get 1 as well.
            decision = r.allow ? 1 : 0;
            if (r.absolute) return decision;
        }
        // Only the first ACL of that name is evaluated. If none of its rules matched, the initial
        // 0 stands and access is denied.
        return decision;
    }
    return -1;
}

KX_EXPORT void ACL_ListDestroy(ACLErr*, ACLListHandle* list) { delete list; }

KX_EXPORT int ACL_FileGetNameList(ACLErr*, const char* file, char*** names) {
    if (!names) return -1;
    std::string s;
    std::vector<Acl> acls;
    if (!readWhole(file, s) || !parseText(s, acls)) return -1;
    // calloc zeroes the extra slot, which becomes the closing NULL. A file without ACLs gives an
    // array holding just that.
    char** out = static_cast<char**>(std::calloc(acls.size() + 1, sizeof(char*)));
    if (!out) return -1;
    for (size_t i = 0; i < acls.size(); ++i) out[i] = mallocCopy(acls[i].name);
    *names = out;
    return 0;
}

KX_EXPORT int ACL_Decompose(ACLErr*, char** text, ACLListHandle* list) {
    if (!text || !list) return -1;
    std::string out;
    for (const Acl& a : list->acls) out += aclText(a);
    char* buf = static_cast<char*>(INTsystem_malloc(static_cast<int>(out.size() + 1)));
    if (!buf) return -1;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    *text = buf;
    return 0;
}

KX_EXPORT int ACL_FileSetAcl(ACLErr*, const char* file, const char* text, int) {
    if (!file || !text) return -1;
    std::string posted;
    // Reading p[1] stays in bounds because p[0] is not the NUL. A CR without a following LF is
    // kept.
    for (const char* p = text; *p; ++p)  // a browser's text area sends CRLF
        if (!(p[0] == '\r' && p[1] == '\n')) posted += *p;
    std::vector<Acl> incoming;
    // The posted text is parsed in full before the file is touched, and a text without any ACL
    // counts as an error.
    if (!parseText(posted, incoming) || incoming.empty()) return -1;
    std::string content;
    if (!readWhole(file, content)) {
        // Tells a missing file, which starts out empty, from one that opens but could not be read.
        // The latter must not be overwritten.
        std::ifstream probe(file);
        if (probe) return -1;  // exists but unreadable
        content.clear();
    }
    for (size_t i = 0; i < incoming.size(); ++i) {
        auto [from, to] = span(incoming, i, posted.size());
        std::string piece = posted.substr(from, to - from);
        // Without a final line feed, a '#' comment at the end of the piece would swallow the acl
        // statement that follows it.
        if (piece.empty() || piece.back() != '\n') piece += '\n';
        std::vector<Acl> current;
        // Parsed anew for each piece, since the previous replacement shifted the offsets. It also
        // lets a name posted twice replace its own first version.
        if (!parseText(content, current)) return -1;
        bool replaced = false;
        for (size_t j = 0; j < current.size() && !replaced; ++j) {
            if (current[j].name != incoming[i].name) continue;
            auto [a, b] = span(current, j, content.size());
            content.replace(a, b - a, piece);
            replaced = true;
        }
        if (!replaced) {
            if (!content.empty() && content.back() != '\n') content += '\n';
            content += piece;
        }
    }
    // All edits were made in memory, so the file is written once, with every posted ACL or none.
    return adm::atomicReplace(file, content) ? 0 : -1;
}

KX_EXPORT int ACL_FileDeleteAcl(ACLErr*, const char* file, const char* name, int) {
    if (!file || !name) return -1;
    std::string content;
    std::vector<Acl> acls;
    if (!readWhole(file, content) || !parseText(content, acls)) return -1;
    for (size_t i = 0; i < acls.size(); ++i) {
        if (acls[i].name != name) continue;
        auto [a, b] = span(acls, i, content.size());
        // The span runs up to the next acl statement, so comments between the two go as well. Text
        // before the first ACL stays.
        content.erase(a, b - a);
        return adm::atomicReplace(file, content) ? 0 : -1;
    }
    return -1;
}

}  // extern "C"

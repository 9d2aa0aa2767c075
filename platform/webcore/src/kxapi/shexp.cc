// Shell expressions: the wildcard patterns of configuration values.
//
//   *        any run of characters, '/' included
//   ?        any one character
//   [...]    one character of a set: single characters and ranges a-z; a
//            leading ^ negates; a ']' right after '[' or '[^' is a member
//   (a|b)    one of the alternatives (groups nest)
//   x~y      text matching x but not y (the first '~' outside groups and sets)
//   \c       the character c itself
// Matching is case-sensitive.
#include "kxapi.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using sv = std::string_view;

// Index just past the ']' closing the set that starts at p[i] == '[', or npos.
size_t setEnd(sv p, size_t i) {
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^') ++j;
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') {
            if (j + 1 >= p.size()) return sv::npos;
            ++j;
        }
        ++j;
    }
    return j < p.size() ? j + 1 : sv::npos;
}

// Index of the ')' closing the group that starts at p[i] == '('. The pattern
// has been validated, so the group is closed.
size_t groupEnd(sv p, size_t i) {
    int depth = 0;
    for (size_t j = i; j < p.size(); ++j) {
        switch (p[j]) {
        case '\\': ++j; break;
        case '[': j = setEnd(p, j) - 1; break;
        case '(': ++depth; break;
        case ')':
            if (--depth == 0) return j;
            break;
        default: break;
        }
    }
    return p.size();
}

// Calls fn on each alternative of a group's body (split at its own '|')
// until fn returns true; true when one did.
template <typename Fn>
bool anyAlternative(sv body, Fn fn) {
    size_t start = 0;
    for (size_t j = 0; j < body.size(); ++j) {
        switch (body[j]) {
        case '\\': ++j; break;
        case '[': j = setEnd(body, j) - 1; break;
        case '(': j = groupEnd(body, j); break;
        case '|':
            if (fn(body.substr(start, j - start))) return true;
            start = j + 1;
            break;
        default: break;
        }
    }
    return fn(body.substr(start));
}

bool inSet(sv set, unsigned char c) {
    size_t j = 1;
    bool negate = j < set.size() && set[j] == '^';
    if (negate) ++j;
    size_t end = set.size() - 1;  // the closing ']'
    bool found = false;
    while (j < end) {
        unsigned char lo = static_cast<unsigned char>(set[j]);
        if (lo == '\\') lo = static_cast<unsigned char>(set[++j]);
        ++j;
        unsigned char hi = lo;
        if (j + 1 < end && set[j] == '-') {
            hi = static_cast<unsigned char>(set[j + 1]);
            j += 2;
            if (hi == '\\' && j < end) hi = static_cast<unsigned char>(set[j++]);
        }
        if (c >= lo && c <= hi) found = true;
    }
    return found != negate;
}

// Length of the one-character item at p[i] (a set, an escape or a single
// character) and whether it matches c. Not for '*' or '('.
size_t itemAt(sv p, size_t i, unsigned char c, bool& matches) {
    switch (p[i]) {
    case '?':
        matches = true;
        return 1;
    case '[': {
        size_t end = setEnd(p, i);
        matches = inSet(p.substr(i, end - i), c);
        return end - i;
    }
    case '\\':
        matches = static_cast<unsigned char>(p[i + 1]) == c;
        return 2;
    default:
        matches = static_cast<unsigned char>(p[i]) == c;
        return 1;
    }
}

bool hasGroup(sv p) {
    for (size_t j = 0; j < p.size(); ++j) {
        if (p[j] == '\\') ++j;
        else if (p[j] == '[') j = setEnd(p, j) - 1;
        else if (p[j] == '(') return true;
    }
    return false;
}

// A pattern without groups: one pass that, on a mismatch, only ever moves the
// most recent '*' one character further (an earlier '*' never needs to take
// more), so the time stays proportional to text length times pattern length.
bool matchFlat(sv s, sv p) {
    size_t si = 0, pi = 0;
    size_t starP = sv::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            starP = pi;
            starS = si;
            continue;
        }
        if (pi < p.size()) {
            bool ok = false;
            size_t len = itemAt(p, pi, static_cast<unsigned char>(s[si]), ok);
            if (ok) {
                ++si;
                pi += len;
                continue;
            }
        }
        if (starP == sv::npos) return false;
        pi = starP;
        si = ++starS;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// Every pattern that matching a grouped pattern reaches is the text after one
// position of the original pattern (an alternative's rest followed by what
// follows its group), and every text a suffix of the original text. Pairs
// known not to match are remembered, so each pair is tried once and the time
// stays polynomial however the groups and stars nest.
struct Memo {
    size_t textSize;
    std::unordered_map<std::string, std::vector<bool>> failed;  // pattern -> text offsets
};

bool match(sv s, sv p, Memo& memo);

bool matchGroups(sv s, sv p, Memo& memo) {
    while (!p.empty()) {
        switch (p[0]) {
        case '*': {
            size_t k = 0;
            while (k < p.size() && p[k] == '*') ++k;
            sv rest = p.substr(k);
            if (rest.empty()) return true;
            for (size_t i = 0; i <= s.size(); ++i)
                if (match(s.substr(i), rest, memo)) return true;
            return false;
        }
        case '?':
            if (s.empty()) return false;
            s.remove_prefix(1);
            p.remove_prefix(1);
            break;
        case '[': {
            size_t end = setEnd(p, 0);
            if (s.empty() || !inSet(p.substr(0, end), static_cast<unsigned char>(s[0]))) return false;
            s.remove_prefix(1);
            p.remove_prefix(end);
            break;
        }
        case '(': {
            size_t close = groupEnd(p, 0);
            sv rest = p.substr(close + 1);
            const bool restFlat = !hasGroup(rest);
            return anyAlternative(p.substr(1, close - 1), [&](sv alt) {
                // A short pattern without groups is matched from a stack copy
                // (no memo needed); the others go through the memo.
                char buf[256];
                if (restFlat && alt.size() + rest.size() <= sizeof buf && !hasGroup(alt)) {
                    std::memcpy(buf, alt.data(), alt.size());
                    std::memcpy(buf + alt.size(), rest.data(), rest.size());
                    return matchFlat(s, sv(buf, alt.size() + rest.size()));
                }
                std::string q(alt);
                q.append(rest);
                return match(s, q, memo);
            });
        }
        case '\\':
            if (s.empty() || s[0] != p[1]) return false;
            s.remove_prefix(1);
            p.remove_prefix(2);
            break;
        default:
            if (s.empty() || s[0] != p[0]) return false;
            s.remove_prefix(1);
            p.remove_prefix(1);
            break;
        }
    }
    return s.empty();
}

bool match(sv s, sv p, Memo& memo) {
    if (!hasGroup(p)) return matchFlat(s, p);
    std::vector<bool>& failed = memo.failed[std::string(p)];
    if (failed.empty()) failed.resize(memo.textSize + 1);
    size_t at = memo.textSize - s.size();
    if (failed[at]) return false;
    if (matchGroups(s, p, memo)) return true;
    failed[at] = true;  // references into the map stay valid as it grows
    return false;
}

bool match(sv s, sv p) {
    // The whole pattern is tried once: only what it leads to is remembered.
    Memo memo{s.size(), {}};
    return hasGroup(p) ? matchGroups(s, p, memo) : matchFlat(s, p);
}

// Index of the first '~' outside groups and sets, or npos.
size_t exclusionAt(sv p) {
    for (size_t j = 0; j < p.size(); ++j) {
        switch (p[j]) {
        case '\\': ++j; break;
        case '[': j = setEnd(p, j) - 1; break;
        case '(': j = groupEnd(p, j); break;
        case '~': return j;
        default: break;
        }
    }
    return sv::npos;
}

bool matchWithExclusion(sv s, sv p) {
    size_t tilde = exclusionAt(p);
    if (tilde == sv::npos) return match(s, p);
    return match(s, p.substr(0, tilde)) && !matchWithExclusion(s, p.substr(tilde + 1));
}

// A stack of counts, the first kInline in place.
class SmallStack {
public:
    bool empty() const { return n_ == 0; }
    size_t& back() { return spilled_ ? more_.back() : inline_[n_ - 1]; }
    void push_back(size_t v) {
        if (!spilled_ && n_ < kInline) {
            inline_[n_++] = v;
            return;
        }
        if (!spilled_) {
            more_.assign(inline_, inline_ + n_);
            spilled_ = true;
        }
        more_.push_back(v);
        ++n_;
    }
    void pop_back() {
        if (spilled_) more_.pop_back();
        --n_;
    }

private:
    static constexpr size_t kInline = 16;
    size_t inline_[kInline] = {};
    std::vector<size_t> more_;
    size_t n_ = 0;
    bool spilled_ = false;
};

}  // namespace

extern "C" {

int INTshexp_valid(const char* exp) {
    if (!exp) return -2;
    sv p(exp);
    int first = -1;
    // Per open group: the length of its current alternative so far (the
    // first few groups deep without allocating).
    SmallStack alt;
    auto wildcard = [&](size_t j) {
        if (first < 0) first = static_cast<int>(j);
    };
    auto content = [&] {
        if (!alt.empty()) ++alt.back();
    };
    for (size_t j = 0; j < p.size(); ++j) {
        switch (p[j]) {
        case '\\':
            if (j + 1 >= p.size()) return -2;
            wildcard(j);
            ++j;
            content();
            break;
        case '[': {
            size_t end = setEnd(p, j);
            if (end == sv::npos) return -2;
            wildcard(j);
            j = end - 1;
            content();
            break;
        }
        case '(':
            wildcard(j);
            alt.push_back(0);
            break;
        case '|':
            if (alt.empty()) {
                content();  // outside a group a '|' is an ordinary character
                break;
            }
            if (alt.back() == 0) return -2;
            alt.back() = 0;
            break;
        case ')':
            if (alt.empty() || alt.back() == 0) return -2;
            alt.pop_back();
            content();
            break;
        case '*':
        case '?':
        case '~':
            wildcard(j);
            content();
            break;
        default:
            content();
            break;
        }
    }
    if (!alt.empty()) return -2;
    return first;
}

int INTshexp_cmp(const char* str, const char* exp) {
    if (!str) return 1;
    int v = INTshexp_valid(exp);
    if (v == -2) return -1;
    if (v == -1) return sv(str) == sv(exp) ? 0 : 1;
    return matchWithExclusion(str, exp) ? 0 : 1;
}

}  // extern "C"

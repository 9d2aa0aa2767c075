// Form input: the decoded field table of the request, and small list and
// text helpers the form programs share.
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "adm.h"
#include "admin/state.h"

namespace {

// Turns urlencoded request input into one process-wide table of names and values and answers
// lookups from it. post_begin reads a body from a stream and get_begin takes a query string; both
// pass it to parseFields, which empties the table first, so one of them has to run before
// get_cgi_var or get_cgi_bool can find a field. The string lists are null-filled pointer arrays
// with a hidden header in front that records their capacity.
const size_t kMaxBody = 1024 * 1024;

// Header of a string list; its size keeps the entries pointer-aligned.
struct alignas(alignof(std::max_align_t)) StrlistHeader {
    size_t capacity;
    size_t slot;  // the block's slot among the process's retained blocks
};

std::vector<std::pair<std::string, std::string>>& fields() {
    // Allocated on first use and not deleted, so no destructor takes the table away while the
    // process is exiting.
    static auto* table = new std::vector<std::pair<std::string, std::string>>;
    return *table;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded: '+' is a blank, %XX a byte, and a '%'
// without two hex digits stays as it is.
std::string decode(const char* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < n && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. "%00" gives a real NUL byte, which is why
            // fields are held as std::string and the lookups test for it.
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits at '&' and skips empty pieces. The first value of a repeated name wins: "a=1&a=2&b"
// stores a as "1" and b as an empty string.
void parseFields(const char* data, size_t n) {
    auto& table = fields();
    table.clear();
    size_t pos = 0;
    while (pos <= n) {
        size_t amp = pos;
        while (amp < n && data[amp] != '&') ++amp;
        if (amp > pos) {
            const char* pair = data + pos;
            size_t len = amp - pos;
            // The split comes before the decoding, so an encoded "%3D" inside a name is not
            // mistaken for the separator.
            const char* eq = static_cast<const char*>(std::memchr(pair, '=', len));
            std::string name = decode(pair, eq ? static_cast<size_t>(eq - pair) : len);
            std::string value = eq ? decode(eq + 1, len - static_cast<size_t>(eq - pair) - 1) : std::string();
            bool seen = false;
            // Names are compared in decoded form, so "%61" and "a" are the same field.
            for (const auto& f : table) seen = seen || f.first == name;
            if (!seen) table.emplace_back(std::move(name), std::move(value));
        }
        // For the last piece amp equals n, so pos becomes n + 1 and ends the loop.
        pos = amp + 1;
    }
}

// The pointer leads into the table and is good only until the next parse.
const std::string* findField(const char* name) {
    if (!name) return nullptr;
    for (const auto& f : fields())
        if (f.first == name) return &f.second;
    return nullptr;
}

}  // namespace

extern "C" {

// An announced length is read exactly, and anything behind it stays in the stream. Without
// CONTENT_LENGTH the stream is read to its end.
void post_begin(FILE* in) {
    const char* cl = std::getenv("CONTENT_LENGTH");
    std::string body;
    if (cl && *cl) {
        char* end = nullptr;
        errno = 0;
        unsigned long long want = std::strtoull(cl, &end, 10);
        // strtoull also accepts leading blanks and a sign, and would turn "-1" into a huge number,
        // so the first character must be a digit. errno catches overflow, and *end catches
        // trailing text as in "12x".
        if (errno != 0 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(cl[0])))
            report_error(3, "Form input", "The request announced an invalid content length.");
        if (want > kMaxBody) report_error(3, "Form input", "The form data exceeds 1 MiB.");
        body.resize(static_cast<size_t>(want));
        size_t got = 0;
        while (in && got < want) {
            // fread may deliver less than asked, so reading goes on behind the bytes already there
            // until the length is reached or nothing more comes.
            size_t n = std::fread(&body[got], 1, static_cast<size_t>(want) - got, in);
            if (n == 0) break;
            got += n;
        }
        if (got < want) report_error(3, "Form input", "The form data is shorter than announced.");
    } else {
        char buf[8192];
        size_t n;
        while (in && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
            body.append(buf, n);
            // Tested after each block, so the body is at most 8192 bytes over the limit when this
            // first reports.
            if (body.size() > kMaxBody) report_error(3, "Form input", "The form data exceeds 1 MiB.");
        }
    }
    parseFields(body.data(), body.size());
}

void get_begin(char* query) {
    if (!query) {
        fields().clear();
        return;
    }
    parseFields(query, std::strlen(query));
}

char* get_cgi_var(const char* name, const char* title, const char* detail) {
    const std::string* v = findField(name);
    // A C string would end at the NUL byte and hide the rest of the value from the caller.
    if (v && v->find('\0') != std::string::npos)
        report_error(3, name, "The field holds a NUL byte.");
    // A missing field and an empty one are treated alike. A title makes the field required;
    // without one the caller just gets null.
    if (!v || v->empty()) {
        if (title) report_error(3, title, detail);
        return nullptr;
    }
    return adm::keep(*v);
}

int get_cgi_bool(const char* name) {
    const std::string* v = findField(name);
    if (!v) return 0;
    for (const char* word : {"1", "true", "yes", "on"})
        if (strcasecmp(v->c_str(), word) == 0 && v->find('\0') == std::string::npos) return 1;
    return 0;
}

char** new_strlist(int n) {
    // Even an empty list needs one null entry to mark its end.
    if (n < 1) n = 1;
    // The capacity sits in a header slot before the entries, so growing
    // knows how many slots exist even when every one is filled.
    auto* block = static_cast<StrlistHeader*>(
        std::calloc(1, sizeof(StrlistHeader) + static_cast<size_t>(n) * sizeof(char*)));
    if (!block) return nullptr;
    block->capacity = static_cast<size_t>(n);
    block->slot = adm::retain(block);
    // Callers get the address just behind the header. grow_strlist steps back by one header to
    // find it, so it may only be given lists made by these two functions.
    return reinterpret_cast<char**>(block + 1);
}

// n is the wanted total, not an increase: going from 4 to 6 adds the null entries 4 and 5. The
// list may move, so the caller must go on with the returned pointer. If there is no memory, the
// old list comes back with its old capacity.
char** grow_strlist(char** list, int n) {
    if (!list) return new_strlist(n);
    StrlistHeader* block = reinterpret_cast<StrlistHeader*>(list) - 1;
    size_t old = block->capacity;
    if (n < 1 || static_cast<size_t>(n) <= old) return list;
    auto* grown = static_cast<StrlistHeader*>(
        std::realloc(block, sizeof(StrlistHeader) + static_cast<size_t>(n) * sizeof(char*)));
    if (!grown) return list;
    grown->capacity = static_cast<size_t>(n);
    // realloc may have moved the block, so its slot among the retained blocks must be given the
    // new address.
    adm::reretain(grown->slot, grown);
    char** entries = reinterpret_cast<char**>(grown + 1);
    // realloc leaves the added part uninitialized, and users of the list stop at the first null.
    for (size_t i = old; i < static_cast<size_t>(n); ++i) entries[i] = nullptr;
    return entries;
}

// Null, empty and signed text all give 0. A result of 1 says nothing about size: a long run of
// digits can still overflow an int.
int all_numbers(const char* text) {
    if (!text || !*text) return 0;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

// Works in the caller's buffer and removes every trailing slash, so "/a//" becomes "/a" and "/"
// becomes an empty string.
void rm_trail_slash(char* s) {
    if (!s) return;
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == '/') s[--n] = '\0';
}

// Drops spaces and turns a comma list into an alternation. "a, b" becomes "(a|b)", while "a b" has
// no comma and becomes plain "ab".
char* compress_and_replace(const char* text) {
    if (!text) return nullptr;
    std::string out;
    bool comma = false;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') continue;
        if (*p == ',') {
            comma = true;
            out.push_back('|');
        } else {
            out.push_back(*p);
        }
    }
    if (comma) out = "(" + out + ")";
    return adm::keep(out);
}

}  // extern "C"

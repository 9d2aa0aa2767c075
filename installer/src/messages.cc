// Message bundles and error texts: opening the installer's ICU bundles and turning keys
// into heap UTF-8 texts.
#include "messages.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

// Opens ICU resource bundles below the server root and turns their keys into UTF-8 texts, with or
// without arguments filled in. ICU hands out UTF-16, so lookups pass through utf16_to_heap_utf8,
// and the char* results are malloc blocks that the caller has to free. When a lookup fails, a
// fixed English text takes the place of the message, since the bundle cannot supply one. A
// separate converter turns modified UTF-8 into standard UTF-8 and does not use the bundles.
const char kNullBundleText[] = "Internal Error: Null Resource Bundle";
const char kMissingKeyPrefix[] = "Internal Error: Could not get info from resource bundle for key:";
const char kTooManyArgsText[] = "Error: Too many arguments to format";
const char kInstallConfigPackage[] = "installConfig";
const char kHttpconfPackage[] = "httpconf";

UResourceBundle* resBundle = nullptr;
UResourceBundle* rBundle = nullptr;

namespace {

constexpr int kMaxMessageArgs = 5;

char* heap_copy(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

char* missing_key_text(const char* key) {
    return heap_copy(std::string(kMissingKeyPrefix) + (key ? key : ""));
}

// UTF-16 (len -1: NUL-terminated) to heap UTF-8; null when ICU refuses the text.
char* utf16_to_heap_utf8(const UChar* text, int32_t len) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = 0;
    u_strToUTF8(nullptr, 0, &need, text, len, &status);
    // Overflow is the expected answer to the measuring call. An empty text gives need 0 without an
    // error and ends as an empty string.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return nullptr;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(need) + 1));
    if (!out) return nullptr;
    // ICU functions return at once when status already holds a failure, so the overflow must be
    // cleared before the second call.
    status = U_ZERO_ERROR;
    u_strToUTF8(out, need + 1, nullptr, text, len, &status);
    if (U_FAILURE(status)) {
        std::free(out);
        return nullptr;
    }
    out[need] = '\0';
    return out;
}

}  // namespace

UResourceBundle* get_installer_icu_resource(const char* server_root, const char* package,
                                            const char* locale) {
    std::string dir = std::string(server_root ? server_root : "") + "/lib/messages/" +
                      (package ? package : "");
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_open(dir.c_str(), locale, &status);
    // Falling back to a parent or default locale yields a warning code, which does not count as a
    // failure here.
    if (U_FAILURE(status)) {
        if (bundle) ures_close(bundle);
        return nullptr;
    }
    return bundle;
}

void close_installer_icu_resource(UResourceBundle* bundle) {
    if (bundle) ures_close(bundle);
}

ScopedBundle::ScopedBundle(UResourceBundle*& handle, const char* server_root, const char* package)
    : handle_(handle) {
    // Closes whatever the handle still holds, so reusing it does not leak a bundle. Two live
    // scopes on one handle would therefore disturb each other.
    close_installer_icu_resource(handle_);
    handle_ = get_installer_icu_resource(server_root, package, uloc_getDefault());
}

ScopedBundle::~ScopedBundle() {
    close_installer_icu_resource(handle_);
    // Cleared so that later lookups report a null bundle and do not use a closed one.
    handle_ = nullptr;
}

// The text belongs to the bundle: it must not be freed and is valid while the bundle stays open.
const UChar* get_const_ucs2_resource_string_icu(UResourceBundle* bundle, const char* key) {
    if (!bundle || !key) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    const UChar* text = ures_getStringByKey(bundle, key, &len, &status);
    return U_SUCCESS(status) ? text : nullptr;
}

char* get_resource_string_icu(UResourceBundle* bundle, const char* key) {
    if (!bundle) return heap_copy(kNullBundleText);
    if (key) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = 0;
        const UChar* text = ures_getStringByKey(bundle, key, &len, &status);
        if (U_SUCCESS(status)) {
            if (char* out = utf16_to_heap_utf8(text, len)) return out;
        }
    }
    return missing_key_text(key);
}

// Fills up to five arguments into the pattern, all as text: "{0}: {1}" with "/a" and "denied"
// gives "/a: denied". A null argument becomes empty, and a count of 0 or less returns null.
char* get_and_format_message(int count, UResourceBundle* bundle, const char* locale,
                             const char* key, const char* const* args) {
    if (count > kMaxMessageArgs) return heap_copy(kTooManyArgsText);
    if (count <= 0) return nullptr;
    if (!bundle) return heap_copy(kNullBundleText);
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    const UChar* pattern = key ? ures_getStringByKey(bundle, key, &len, &status) : nullptr;
    if (!pattern || U_FAILURE(status)) return missing_key_text(key);

    icu::Formattable values[kMaxMessageArgs];
    for (int i = 0; i < count; ++i) {
        const char* arg = args && args[i] ? args[i] : "";
        values[i].setString(icu::UnicodeString::fromUTF8(arg));
    }
    icu::Locale loc = locale ? icu::Locale(locale) : icu::Locale::getDefault();
    // This UnicodeString aliases the bundle's own text without copying it, so the bundle must stay
    // open until formatting is done.
    icu::MessageFormat format(icu::UnicodeString(true, pattern, len), loc, status);
    icu::UnicodeString result;
    icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
    if (U_SUCCESS(status)) format.format(values, count, result, pos, status);
    if (U_FAILURE(status) || result.isBogus()) return missing_key_text(key);
    char* out = utf16_to_heap_utf8(result.getBuffer(), result.length());
    return out ? out : missing_key_text(key);
}

char* ucs2strToUTF8(const UChar* text) {
    if (!text) return nullptr;
    return utf16_to_heap_utf8(text, -1);
}

namespace {

// Picks the length by value: 0xE9 becomes C3 A9, and 0xFFFD becomes EF BF BD.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one 1-4 byte sequence at s[i]; returns its length (0: malformed) and the value.
size_t decode_one(const std::string& s, size_t i, uint32_t& c) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (size_t k = 1; k < n; ++k) {
        unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(cb)) return 0;
        c = (c << 6) | (cb & 0x3Fu);
    }
    return n;
}

}  // namespace

std::string modified_utf8_to_utf8(const char* text) {
    std::string in = text ? text : "";
    std::string out;
    for (size_t i = 0; i < in.size();) {
        uint32_t c = 0;
        size_t n = decode_one(in, i, c);
        if (n == 0) {
            append_utf8(out, 0xFFFD);
            // Skipping a single byte lets decoding pick up again at the next valid lead byte.
            ++i;
            continue;
        }
        i += n;
        if (c >= 0xD800 && c < 0xDC00) {
            uint32_t low = 0;
            size_t m = i < in.size() ? decode_one(in, i, low) : 0;
            if (m == 3 && low >= 0xDC00 && low < 0xE000) {
                // ED A0 BD ED B8 80 holds D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 is
                // 0x1F600, written as one 4-byte sequence.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += m;
            } else {
                // The high half stands alone. What follows it has not been consumed and is decoded
                // by the next round.
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

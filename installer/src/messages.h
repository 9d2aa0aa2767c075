// messages.h - message bundles and error texts.
#ifndef PROVISION_MESSAGES_H
#define PROVISION_MESSAGES_H

#include <cstddef>
#include <string>

#include <unicode/ures.h>
#include <unicode/utypes.h>

// Longest path (and index-file line, line feed included) the library forms.
constexpr size_t kMaxPath = 1023;

// Fixed fallback texts.
extern const char kNullBundleText[];     // "Internal Error: Null Resource Bundle"
extern const char kMissingKeyPrefix[];   // "...for key:" (the key follows)
extern const char kTooManyArgsText[];    // "Error: Too many arguments to format"

// Package names of the two bundles.
extern const char kInstallConfigPackage[];  // "installConfig"
extern const char kHttpconfPackage[];       // "httpconf"

// Library-wide handles: "installConfig" (argument messages of the natives) and "httpconf"
// (messages of the creations and the operations they call). Null when closed.
extern UResourceBundle* resBundle;
extern UResourceBundle* rBundle;

// Opens "<server_root>/lib/messages/<package>" for the locale (null: ICU's default).
// Returns null when ICU reports a failure; fallback warnings count as success.
UResourceBundle* get_installer_icu_resource(const char* server_root, const char* package,
                                            const char* locale);
// Closes a bundle; null is accepted. The caller empties the handle that held it.
void close_installer_icu_resource(UResourceBundle* bundle);

// Opens a bundle into a library-wide handle for the lifetime of the object and empties
// the handle again on destruction (the handle is left null when the bundle cannot open).
// A bundle the handle already held is closed first, so scopes on one handle do not nest.
class ScopedBundle {
public:
    ScopedBundle(UResourceBundle*& handle, const char* server_root, const char* package);
    ~ScopedBundle();
    ScopedBundle(const ScopedBundle&) = delete;
    ScopedBundle& operator=(const ScopedBundle&) = delete;

private:
    UResourceBundle*& handle_;
};

// The key's text as heap UTF-8. Never null: a null bundle gives kNullBundleText, a missing
// key or an unconvertible text gives the missing-key text naming the key.
char* get_resource_string_icu(UResourceBundle* bundle, const char* key);

// The key's pattern formatted with exactly `count` UTF-8 arguments args[0..count-1]
// ({0} is the first). count > 5: kTooManyArgsText (the bundle is not consulted);
// count <= 0: null; null bundle or missing key: the texts of get_resource_string_icu.
// A placeholder beyond the arguments stays literal. A parse, format or conversion failure
// gives the missing-key text. locale null means ICU's default. Null arguments read as "".
char* get_and_format_message(int count, UResourceBundle* bundle, const char* locale,
                             const char* key, const char* const* args);

namespace provision_detail {
inline const char* message_arg(const char* s) { return s; }
inline const char* message_arg(const std::string& s) { return s.c_str(); }
}  // namespace provision_detail

// Same, with the arguments given directly (const char* or std::string); the count is
// always the number of arguments passed.
template <typename... Args>
char* get_and_format_message(UResourceBundle* bundle, const char* locale, const char* key,
                             const Args&... args) {
    const char* argv[] = {provision_detail::message_arg(args)..., nullptr};
    return get_and_format_message(static_cast<int>(sizeof...(Args)), bundle, locale, key,
                                  argv);
}

// Converts a NUL-terminated UTF-16 text to heap UTF-8; null when ICU reports a failure
// (for example an unpaired surrogate) or the text is null.
char* ucs2strToUTF8(const UChar* text);

// The key's UTF-16 text as the bundle holds it (valid until the bundle closes), or null.
const UChar* get_const_ucs2_resource_string_icu(UResourceBundle* bundle, const char* key);

// Converts the modified UTF-8 of JNI's GetStringUTFChars (a supplementary character as two
// 3-byte surrogates, NUL as C0 80) to standard UTF-8. Lone surrogates and malformed bytes
// become U+FFFD. Null gives "".
std::string modified_utf8_to_utf8(const char* text);

// Formats a key of the "httpconf" handle for ICU's default locale (shorthand of the above).
template <typename... Args>
char* httpconf_message(const char* key, const Args&... args) {
    return get_and_format_message(rBundle, nullptr, key, args...);
}

#endif

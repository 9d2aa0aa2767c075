// Byte classes of the HTTP parser and tokenizer: constant 256-entry tables,
// built at compile time and indexed by the unsigned byte value.
#ifndef FERROW_HTTPCHARS_H
#define FERROW_HTTPCHARS_H

struct HttpCharTable {
    unsigned char v[256];
    constexpr unsigned char operator[](unsigned char c) const { return v[c]; }
};

namespace httpchars {

// Members are the characters of the literal; withNul adds the NUL byte.
template <int N>
constexpr HttpCharTable makeClass(const char (&members)[N], bool withNul) {
    HttpCharTable t{};
    for (int i = 0; i < N - 1; ++i) t.v[static_cast<unsigned char>(members[i])] = 1;
    t.v[0] = withNul ? 1 : 0;
    return t;
}

constexpr HttpCharTable makeDigits() {
    HttpCharTable t{};
    for (int c = '0'; c <= '9'; ++c) t.v[c] = 1;
    return t;
}

constexpr HttpCharTable makeToLower() {
    HttpCharTable t{};
    for (int c = 0; c < 256; ++c) t.v[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    t.v[0] = 0;
    t.v[static_cast<unsigned char>('\n')] = 0;
    t.v[static_cast<unsigned char>('\r')] = 0;
    t.v[static_cast<unsigned char>(':')] = 0;
    return t;
}

inline constexpr HttpCharTable isSeparator = makeClass("()<>,;:\\/[]?={}\"@ \t\r\n", false);
inline constexpr HttpCharTable isCrLfLwsNul = makeClass("\r\n \t", true);
inline constexpr HttpCharTable isCrLfLwsSlashNul = makeClass("\r\n \t/", true);
inline constexpr HttpCharTable isCrLfLwsQuestionNul = makeClass("\r\n \t?", true);
inline constexpr HttpCharTable isCrLfQuoteNul = makeClass("\r\n\"", true);
inline constexpr HttpCharTable isDigit = makeDigits();
// Lower-case form of every byte; NUL, LF, CR and ':' map to 0.
inline constexpr HttpCharTable toLowerExceptCrLfColon = makeToLower();

}  // namespace httpchars

#endif

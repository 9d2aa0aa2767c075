// escape.h - escaping of texts that programs put into HTML and JavaScript.
#ifndef ADMIN_COMMON_ESCAPE_H
#define ADMIN_COMMON_ESCAPE_H

#include <string>
#include <string_view>

namespace admin {

// & < > " ' as character references; every other byte as it is.
std::string htmlEscape(std::string_view text);

// The inside of a JavaScript string literal (single or double quoted) that
// reads back byte for byte: '\' as "\\", '"' as "\"", '\'' as "\'", LF as
// "\n", CR as "\r", '<' and '>' as "\x3c" and "\x3e" (so no script block
// ends early and no markup appears), U+2028 and U+2029 as "\u2028", "\u2029".
std::string jsStringEscape(std::string_view text);

}  // namespace admin

#endif

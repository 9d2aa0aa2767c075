/*
 * xpmsg.h - the core's message database: numbered texts per library and
 * language, loaded from a text file of "library:language:id=text" lines
 * ('#' starts a comment; "\n" in a text stands for a line feed).
 * C linkage.
 */
#ifndef XPMSG_H
#define XPMSG_H

#include "kxexport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads <dir>/<file>, adding to what was loaded before. 0, or -1 when the
 * file cannot be read. A text that is a print format (cgiadmin ids 10, 11,
 * 12, 15, 16, 17, 19, 20) and carries other conversions than its built-in
 * text is replaced by the built-in text, with a line on stderr. */
KX_EXPORT int XP_InitStringDatabase(const char* dir, const char* file);

/* The text of id for language, else for "en", else the built-in English
 * text (an empty text for an id without one). Never NULL. */
KX_EXPORT const char* XP_GetStringFromDatabase(const char* library, const char* language, int id);

#ifdef __cplusplus
}
#endif

#endif /* XPMSG_H */
